// The command-line options of the program: registration, the parse, the
// usage listing and the messages of a command line that is not accepted.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/process_env.h"

namespace flags {

class OptionSet {
 public:
  // `programName` heads the usage listing. Messages and the listing go to
  // the console's standard error; a help request or a refused command line
  // ends the process through `env`.
  OptionSet(std::string programName, platform::Console& console, platform::ProcessEnv& env);

  OptionSet(const OptionSet&) = delete;
  OptionSet& operator=(const OptionSet&) = delete;

  // A boolean option writing to `setting`, which gets `defaultValue` at once
  // and must outlive the option set. A name that is empty, taken, begins
  // with "-" or holds "=" throws std::logic_error.
  void registerBool(bool& setting, std::string_view name, bool defaultValue, std::string_view usage);

  // A 64-bit integer option, in the same way.
  void registerInt(std::int64_t& setting, std::string_view name, std::int64_t defaultValue, std::string_view usage);

  // Parses `arguments` (the argument vector without the program name) and
  // returns when all of them were accepted. A help request ("-h", "-help",
  // or "/?" where the options end) writes the usage listing and exits 0;
  // anything not accepted fails (see fail), an argument after the options
  // too: nothing on the command line is ignored, so a word meant as an
  // option's value never leaves the option at its default unnoticed.
  void parse(std::span<const std::string> arguments);

  // Whether the parse set the option called `name`.
  bool given(std::string_view name) const;

  // Writes `message` and a line feed, then the usage listing, to standard
  // error and exits with status 2.
  [[noreturn]] void fail(std::string_view message);

  // Fails with "invalid value %q for flag -%s: %v": the message of a value
  // that the parse, or a later check of the settings, does not accept.
  [[noreturn]] void failValue(std::string_view name, std::string_view value, std::string_view reason);

 private:
  enum class Kind { boolean, integer };

  struct Option {
    Kind kind;
    std::string usage;
    std::string defaultText;
    bool given = false;  // set by the parse
    // The setting of the option's kind, owned by the caller.
    bool* boolSetting = nullptr;
    std::int64_t* intSetting = nullptr;
  };

  Option& add(std::string_view name, Option option);
  void writeUsage();
  [[noreturn]] void refuseLeftOver(const std::string& first, std::string_view bareBoolean);

  std::string programName_;
  platform::Console& console_;
  platform::ProcessEnv& env_;
  // Sorted by the bytes of the names, the order of the listing.
  std::map<std::string, Option, std::less<>> options_;
};

}  // namespace flags
