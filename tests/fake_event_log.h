// A fake of the event log: what was reported, in order, a hook at each
// report, and a report that fails or throws on request.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/event_log.h"

namespace fakes {

struct ReportedEvent {
  platform::EventType type;
  std::uint32_t id;
  std::vector<std::string> strings;

  friend bool operator==(const ReportedEvent&, const ReportedEvent&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ReportedEvent& event) {
    out << "{type " << static_cast<int>(event.type) << ", id " << event.id << ",";
    for (const std::string& text : event.strings) out << " \"" << text << "\"";
    return out << "}";
  }
};

class FakeEventLog final : public platform::EventLog {
 public:
  enum class Failure { none, error, exception };

  base::Result<void, platform::OsError> report(platform::EventType type, std::uint32_t eventId,
                                               const std::vector<std::string>& strings) override {
    std::function<void()> onReport;
    {
      std::lock_guard lock(mutex_);
      onReport = onReport_;
    }
    if (onReport) onReport();
    std::lock_guard lock(mutex_);
    reported_.push_back({type, eventId, strings});
    if (failure_ == Failure::exception) throw std::bad_alloc();
    if (failure_ == Failure::error) return platform::OsError{1722};  // RPC_S_SERVER_UNAVAILABLE
    return {};
  }

  // Every report from now on fails in this way (after it is noted).
  void fail(Failure failure) {
    std::lock_guard lock(mutex_);
    failure_ = failure;
  }

  // Runs at the start of every report, outside the fake's lock.
  void setOnReport(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onReport_ = std::move(hook);
  }

  std::vector<ReportedEvent> reported() const {
    std::lock_guard lock(mutex_);
    return reported_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ReportedEvent> reported_;
  Failure failure_ = Failure::none;
  std::function<void()> onReport_;
};

}  // namespace fakes
