// The levelled logger: the process-wide BaseLogger and the Logger handles
// derived from it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "text/format.h"

namespace logging {

enum class Level : std::uint32_t { panic = 0, fatal = 1, error = 2, warning = 3, info = 4, debug = 5, trace = 6 };
inline constexpr std::size_t kLevelCount = 7;

using Fields = std::map<std::string, std::string>;

struct Record {
  platform::LocalTime time;
  Level level = Level::info;
  std::string message;
  Fields fields;
};

// Turns a record into one line of text. The console layout may change the
// record it is given (it drops one trailing line feed of the message).
class Layout {
 public:
  virtual ~Layout() = default;
  virtual std::string format(Record& record) = 0;
};

// A sink that gets records besides the console. It must not fail.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

class Logger;

// Ends the process with the given status. It must not return; tests make it
// throw instead.
using ExitAction = std::function<void(int status)>;

class BaseLogger {
 public:
  // The program always logs at info; tests may look at debug records too.
  BaseLogger(platform::Console& console, platform::Clock& clock, ExitAction exitAction, Level threshold = Level::info);

  void setConsoleLayout(std::unique_ptr<Layout> layout);
  // Appends `sink` to the list of every level from panic up to `upTo`.
  void addSink(Sink& sink, Level upTo);
  // The same for a sink that the logger keeps for as long as it lives.
  void addSink(std::unique_ptr<Sink> sink, Level upTo);

  bool enabled(Level level) const { return static_cast<std::uint32_t>(level) <= threshold_; }

  Logger deriveLogger(Fields fields);

  // A record without fields.
  template <class... Args>
  void logAt(Level level, std::string_view format, const Args&... args) {
    if (!enabled(level)) return;
    write(level, text::format(format, args...), noFields_);
  }

  // Writes a record that passed the level check to every sink.
  void write(Level level, std::string message, const Fields& fields);

  [[noreturn]] void exit(int status);

 private:
  platform::Console& console_;
  platform::Clock& clock_;
  ExitAction exitAction_;
  const std::uint32_t threshold_;
  const Fields noFields_;

  std::mutex mutex_;  // guards the three members below and every console write
  std::unique_ptr<Layout> consoleLayout_;
  std::array<std::vector<Sink*>, kLevelCount> extraSinks_;
  std::vector<std::unique_ptr<Sink>> ownedSinks_;
};

// A handle whose records carry its fields.
class Logger {
 public:
  Logger(BaseLogger& base, Fields fields) : base_(&base), fields_(std::move(fields)) {}

  template <class... Args>
  void logAt(Level level, std::string_view format, const Args&... args) {
    if (!base_->enabled(level)) return;
    base_->write(level, text::format(format, args...), fields_);
  }

  template <class... Args>
  [[noreturn]] void logFatal(std::string_view format, const Args&... args) {
    logAt(Level::fatal, format, args...);
    base_->exit(1);
  }

  BaseLogger& base() const { return *base_; }

 private:
  BaseLogger* base_;
  Fields fields_;
};

}  // namespace logging
