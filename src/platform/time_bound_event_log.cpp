#include "platform/time_bound_event_log.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {
namespace {

// What the report's thread and its caller share; the thread keeps it alive
// after a caller that stopped waiting has gone.
struct PendingReport {
  std::mutex mutex;
  std::condition_variable finished;
  std::optional<base::Result<void, OsError>> result;  // set once, by the thread
};

}  // namespace

base::Result<void, OsError> TimeBoundEventLog::report(EventType type, std::uint32_t messageId,
                                                      const std::vector<std::string>& strings) {
  auto pending = std::make_shared<PendingReport>();
  try {
    std::thread([pending, inner = inner_, type, messageId, strings] {
      // An exception must not leave the thread: it would end the process.
      base::Result<void, OsError> result = OsError{kNotEnoughMemory};
      try {
        result = inner->report(type, messageId, strings);
      } catch (const std::exception&) {
      }
      std::lock_guard lock(pending->mutex);
      pending->result.emplace(result);
      pending->finished.notify_one();
    }).detach();
  } catch (const std::exception&) {  // no thread, or no memory for the strings' copy
    return OsError{kNotEnoughMemory};
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->finished.wait_for(lock, bound_, [&] { return pending->result.has_value(); })) {
    return OsError{kTimedOut};
  }
  return *pending->result;
}

}  // namespace platform
