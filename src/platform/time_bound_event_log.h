// An event log whose report returns within a fixed time, whatever the event
// log behind it does.
#pragma once

#include <chrono>
#include <memory>

#include "platform/event_log.h"

namespace platform {

// Reporting an event is a call to the event log service (an RPC on Windows),
// which a busy, starting or hung service can keep waiting for a long time.
// A run must never hang on it, so each report runs on a thread of its own and
// the caller waits for it at most `bound`. A report still running then goes
// on in the background, holding its own share of the event log behind, and
// ends with the process at the latest.
class TimeBoundEventLog final : public EventLog {
 public:
  // WAIT_TIMEOUT: the report did not finish within the bound.
  static constexpr std::uint32_t kTimedOut = 258;
  // ERROR_NOT_ENOUGH_MEMORY: no thread could be started for the report, or
  // the event log behind threw.
  static constexpr std::uint32_t kNotEnoughMemory = 8;

  TimeBoundEventLog(std::shared_ptr<EventLog> inner, std::chrono::milliseconds bound)
      : inner_(std::move(inner)), bound_(bound) {}

  base::Result<void, OsError> report(EventType type, std::uint32_t messageId,
                                     const std::vector<std::string>& strings) override;

 private:
  std::shared_ptr<EventLog> inner_;
  std::chrono::milliseconds bound_;
};

}  // namespace platform
