// The Windows event log as the program writes to it: events of one source in
// the Application log, each with its type, its message's full identifier in
// the source's message table and the strings that the message's inserts (%1,
// %2, ...) take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/os_error.h"

namespace platform {

// The values of EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE and
// EVENTLOG_INFORMATION_TYPE.
enum class EventType : std::uint16_t { error = 1, warning = 2, information = 4 };

// The severity that a message compiler puts in the top two bits of a
// message's full identifier (its Severity in the .mc file).
enum class MessageSeverity : std::uint8_t { success = 0, informational = 1, warning = 2, error = 3 };

// A message's full identifier as the message compiler makes it with facility
// 0 and no customer bit: the severity in bits 30-31 and the event ID in the
// low 16 bits. The message table is looked up by the full identifier, so it
// is what a report passes.
constexpr std::uint32_t messageIdentifier(MessageSeverity severity, std::uint16_t eventId) {
  return static_cast<std::uint32_t>(severity) << 30 | eventId;
}

// The event ID that Event Viewer, wevtutil and Get-WinEvent show for a full
// identifier: its low 16 bits (the high 16 are the event's qualifiers).
constexpr std::uint16_t shownEventId(std::uint32_t identifier) {
  return static_cast<std::uint16_t>(identifier & 0xFFFF);
}
constexpr MessageSeverity severityOf(std::uint32_t identifier) {
  return static_cast<MessageSeverity>(identifier >> 30);
}

// The longest string that one report may carry, in UTF-16 units: ReportEventW
// limits each to 31,839 characters, and a longer one fails the report.
inline constexpr std::size_t kMaxEventStringUnits = 31'839;

class EventLog {
 public:
  virtual ~EventLog() = default;

  // Writes one event of the message with the full identifier `messageId`.
  // Registering the source is the installer's job: no implementation
  // registers it. Each string must fit kMaxEventStringUnits.
  virtual base::Result<void, OsError> report(EventType type, std::uint32_t messageId,
                                             const std::vector<std::string>& strings) = 0;
};

}  // namespace platform
