// The command-line options of the program: registration, the parse, the
// usage listing and the messages of a command line that is not accepted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace flags {

class OptionSet {
 public:
  // Ends the process with the status; it is not expected to return.
  using ExitAction = std::function<void(int)>;

  // `programName` heads the usage listing. Messages and the listing go to
  // the console's standard error.
  OptionSet(std::string programName, platform::Console& console, ExitAction exit);

  OptionSet(const OptionSet&) = delete;
  OptionSet& operator=(const OptionSet&) = delete;

  // A boolean option. The setting lives as long as the option set and holds
  // `defaultValue` until the parse changes it. A name that is empty, taken,
  // begins with "-" or holds "=" throws std::logic_error.
  bool& registerBool(std::string_view name, bool defaultValue, std::string_view usage);

  // A 64-bit integer option writing to `setting`, which gets `defaultValue`
  // at once and must outlive the option set. Names as for registerBool.
  void registerInt(std::int64_t& setting, std::string_view name, std::int64_t defaultValue, std::string_view usage);

  // Parses `arguments` (the argument vector without the program name) and
  // returns when all of them were accepted. A help request writes the usage
  // listing and exits 0; anything not accepted fails (see fail).
  void parse(std::span<const std::string> arguments);

  // Writes `message` and a line feed, then the usage listing, to standard
  // error and exits with status 2.
  [[noreturn]] void fail(std::string_view message);

  // The arguments from where the parse stopped.
  const std::vector<std::string>& leftOver() const { return leftOver_; }

 private:
  enum class Kind { boolean, integer };

  struct Option {
    Kind kind;
    std::string usage;
    std::string defaultText;
    bool boolSetting = false;            // a boolean option's setting
    std::int64_t* intSetting = nullptr;  // an integer option's setting, owned by the caller
  };

  Option& add(std::string_view name, Option option);
  void writeUsage();
  [[noreturn]] void exit(int status);

  std::string programName_;
  platform::Console& console_;
  ExitAction exit_;
  // Sorted by the bytes of the names, the order of the listing. Map nodes
  // never move, so the boolean settings handed out stay valid.
  std::map<std::string, Option, std::less<>> options_;
  std::vector<std::string> leftOver_;
};

}  // namespace flags
