// A fake of the event log: what was reported, in order, as Event Viewer
// shows it (type, the identifier's low 16 bits, the strings whole) and with
// each full identifier; a hook at each report, and a report that fails or
// throws on request. Like ReportEventW, it refuses a string longer than
// platform::kMaxEventStringUnits (once it is noted).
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
#include "text/utf.h"

namespace fakes {

struct ReportedEvent {
  platform::EventType type;
  std::uint16_t id;  // the event ID shown: the identifier's low 16 bits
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

  base::Result<void, platform::OsError> report(platform::EventType type, std::uint32_t messageId,
                                               const std::vector<std::string>& strings) override {
    std::function<void()> onReport;
    {
      std::lock_guard lock(mutex_);
      onReport = onReport_;
    }
    if (onReport) onReport();
    std::lock_guard lock(mutex_);
    reported_.push_back({type, platform::shownEventId(messageId), strings});
    messageIds_.push_back(messageId);
    if (failure_ == Failure::exception) throw std::bad_alloc();
    if (failure_ == Failure::error) return platform::OsError{failureCode_};
    for (const std::string& text : strings) {
      if (text::wtf8ToUtf16(text).value_or(u"").size() > platform::kMaxEventStringUnits) {
        return platform::OsError{platform::kErrorInvalidParameter};
      }
    }
    return {};
  }

  // Every report from now on fails in this way (after it is noted), an error
  // with `code` (RPC_S_SERVER_UNAVAILABLE unless given).
  void fail(Failure failure, std::uint32_t code = 1722) {
    std::lock_guard lock(mutex_);
    failure_ = failure;
    failureCode_ = code;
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

  // The full identifier that each report passed, in the same order.
  std::vector<std::uint32_t> messageIds() const {
    std::lock_guard lock(mutex_);
    return messageIds_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ReportedEvent> reported_;
  std::vector<std::uint32_t> messageIds_;
  Failure failure_ = Failure::none;
  std::uint32_t failureCode_ = 1722;
  std::function<void()> onReport_;
};

}  // namespace fakes
