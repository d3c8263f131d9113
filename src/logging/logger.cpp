#include "logging/logger.h"

namespace logging {

BaseLogger::BaseLogger(platform::Clock& clock, platform::ProcessEnv& env, Level threshold)
    : clock_(clock), env_(env), threshold_(static_cast<std::uint32_t>(threshold)) {}

void BaseLogger::addSink(Sink& sink, Level upTo) {
  std::lock_guard lock(mutex_);
  for (std::size_t level = 0; level <= static_cast<std::size_t>(upTo) && level < kLevelCount; ++level) {
    sinks_[level].push_back(&sink);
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
  const Record record{clock_.localNow(), level, std::move(message), fields};
  // A copy, so that no sink runs under the lock: each one has its own.
  std::vector<Sink*> sinks;
  {
    std::lock_guard lock(mutex_);
    sinks = sinks_[static_cast<std::size_t>(level)];
  }
  for (Sink* sink : sinks) sink->write(record);
  // What the sinks asked to log meanwhile: each a record of its own, after
  // this one everywhere.
  std::vector<std::pair<Level, std::string>> deferred;
  {
    std::lock_guard lock(mutex_);
    deferred.swap(deferred_);
  }
  for (auto& [deferredLevel, deferredMessage] : deferred) write(deferredLevel, std::move(deferredMessage), noFields_);
}

void BaseLogger::logAfterCurrent(Level level, std::string message) {
  if (!enabled(level)) return;
  std::lock_guard lock(mutex_);
  deferred_.emplace_back(level, std::move(message));
}

}  // namespace logging
