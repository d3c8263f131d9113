// The one event a run leaves in the Application log when it ends with a
// count or a fatal record. The event IDs and the order of their strings are
// published (docs/events.md); the texts that Event Viewer shows for them are
// the message table compiled from hivetrim_messages.mc.
#pragma once

#include <cstdint>
#include <string_view>

#include "logging/base_sink.h"
#include "logging/logger.h"
#include "platform/event_log.h"

namespace app {

// The event source that the installer registers and the run reports under.
inline constexpr std::string_view kEventSource = "hivetrim";

// The full identifiers of the events' messages (hivetrim_messages.mc), which
// each report passes. The event IDs that Event Viewer and Get-WinEvent show,
// their low 16 bits, are published: 1000, 1001 and 1100.
//
// Information: a trim finished. Strings: the count before cleaning, the
// final count.
inline constexpr std::uint32_t kTrimFinishedEvent =
    platform::messageIdentifier(platform::MessageSeverity::informational, 1000);
// Information: a count-only run finished. String: the count.
inline constexpr std::uint32_t kCountFinishedEvent =
    platform::messageIdentifier(platform::MessageSeverity::informational, 1001);
// Error: the run ended with a fatal record. String: its message, unquoted,
// as the console shows it.
inline constexpr std::uint32_t kFatalRecordEvent = platform::messageIdentifier(platform::MessageSeverity::error, 1100);

// Each report leaves the run as it is: whatever the event log does, these
// return normally, and nothing is written anywhere else about it.
void reportTrimFinished(platform::EventLog& eventLog, std::int64_t countBefore, std::int64_t finalCount);
void reportCountFinished(platform::EventLog& eventLog, std::int64_t count);

// Reports each fatal record as kFatalRecordEvent, with its message as the
// console's line shows it (logging::consoleMessage). Added after the log file
// and the console, so the record is in both before the event is reported and
// the process ends.
class FatalRecordEventSink final : public logging::BaseSink {
 public:
  explicit FatalRecordEventSink(platform::EventLog& eventLog) : eventLog_(eventLog) {}

  static constexpr logging::Level kUpTo = logging::Level::fatal;

 protected:
  void writeLocked(const logging::Record& record) override;

 private:
  platform::EventLog& eventLog_;
};

}  // namespace app
