#include "logging/logger.h"

#include <cstdlib>

namespace logging {
namespace {

constexpr const char* kLevelWords[kLevelCount] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};

// Until the set-up installs the real console layout: level, message, fields.
class MinimalLayout final : public Layout {
 public:
  std::string format(Record& record) override {
    std::string line = kLevelWords[static_cast<std::size_t>(record.level)];
    line += ' ';
    line += record.message;
    for (const auto& [key, value] : record.fields) {
      line += ' ';
      line += key;
      line += '=';
      line += value;
    }
    line += '\n';
    return line;
  }
};

}  // namespace

BaseLogger::BaseLogger(platform::Console& console, platform::Clock& clock, ExitAction exitAction, Level threshold)
    : console_(console),
      clock_(clock),
      exitAction_(std::move(exitAction)),
      threshold_(static_cast<std::uint32_t>(threshold)),
      consoleLayout_(std::make_unique<MinimalLayout>()) {}

void BaseLogger::setConsoleLayout(std::unique_ptr<Layout> layout) {
  std::lock_guard lock(mutex_);
  consoleLayout_ = std::move(layout);
}

void BaseLogger::addSink(Sink& sink, Level upTo) {
  std::lock_guard lock(mutex_);
  for (std::size_t level = 0; level <= static_cast<std::size_t>(upTo) && level < kLevelCount; ++level) {
    extraSinks_[level].push_back(&sink);
  }
}

void BaseLogger::addSink(std::unique_ptr<Sink> sink, Level upTo) {
  Sink& added = *sink;
  {
    std::lock_guard lock(mutex_);
    ownedSinks_.push_back(std::move(sink));
  }
  addSink(added, upTo);
}

Logger BaseLogger::deriveLogger(Fields fields) { return Logger(*this, std::move(fields)); }

void BaseLogger::write(Level level, std::string message, const Fields& fields) {
  Record record{clock_.localNow(), level, std::move(message), fields};
  std::vector<Sink*> sinks;
  {
    std::lock_guard lock(mutex_);
    sinks = extraSinks_[static_cast<std::size_t>(level)];
  }
  for (Sink* sink : sinks) sink->write(record);

  std::lock_guard lock(mutex_);
  const std::string line = consoleLayout_->format(record);
  if (const std::optional<std::string> error = console_.writeError(line)) {
    console_.writeError(text::format("Failed to write to log, %v\n", *error));
  }
}

void BaseLogger::exit(int status) {
  exitAction_(status);
  std::abort();  // an exit action that returns is a programming error
}

}  // namespace logging
