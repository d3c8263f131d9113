// The levelled logger: the process-wide BaseLogger, the Logger handles
// derived from it, and the sinks and layouts that records go through.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/process_env.h"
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

// Turns a record into one line of text ending in a line feed. It cannot
// fail, and it leaves the record as it is.
class Layout {
 public:
  virtual ~Layout() = default;
  virtual std::string format(const Record& record) = 0;
};

// Where records go. A sink must not fail: what it cannot write, it drops or
// reports in its own way.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

class Logger;

class BaseLogger {
 public:
  // A fatal record ends the process through `env`. The program always logs
  // at info; tests may look at debug records too.
  BaseLogger(platform::Clock& clock, platform::ProcessEnv& env, Level threshold = Level::info);

  // Appends `sink` to the list of every level from panic up to `upTo`. A
  // record goes to the sinks of its level in the order they were added.
  void addSink(Sink& sink, Level upTo);
  // The same for a sink that the logger keeps for as long as it lives.
  void addSink(std::unique_ptr<Sink> sink, Level upTo);

  bool enabled(Level level) const { return static_cast<std::uint32_t>(level) <= threshold_; }

  Logger deriveLogger(Fields fields);

  // A record without fields.
  template <class... Args>
  void logAt(Level level, text::FormatString<Args...> format, const Args&... args) {
    if (!enabled(level)) return;
    write(level, text::format(format, args...), noFields_);
  }

  // Stamps a record that passed the level check with the time, once, and
  // hands it to the sinks of its level.
  void write(Level level, std::string message, const Fields& fields);

  // Logs a record without fields once the record being written now has
  // reached every sink: for a sink that learns something worth a record
  // while it writes one, and so cannot log from inside its own write. (A
  // sink that asked at every record would never let the write end.)
  void logAfterCurrent(Level level, std::string message);

  [[noreturn]] void exit(int status) { env_.exitProcess(status); }

 private:
  platform::Clock& clock_;
  platform::ProcessEnv& env_;
  const std::uint32_t threshold_;
  const Fields noFields_;

  std::mutex mutex_;  // guards the three members below
  std::array<std::vector<Sink*>, kLevelCount> sinks_;
  std::vector<std::unique_ptr<Sink>> ownedSinks_;
  std::vector<std::pair<Level, std::string>> deferred_;
};

// A handle whose records carry its fields.
class Logger {
 public:
  Logger(BaseLogger& base, Fields fields) : base_(&base), fields_(std::move(fields)) {}

  template <class... Args>
  void logAt(Level level, text::FormatString<Args...> format, const Args&... args) {
    if (!base_->enabled(level)) return;
    base_->write(level, text::format(format, args...), fields_);
  }

  template <class... Args>
  [[noreturn]] void logFatal(text::FormatString<Args...> format, const Args&... args) {
    logAt(Level::fatal, format, args...);
    base_->exit(1);
  }

  BaseLogger& base() const { return *base_; }

 private:
  BaseLogger* base_;
  Fields fields_;
};

}  // namespace logging
