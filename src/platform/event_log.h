// The Windows event log as the program writes to it: events of one source in
// the Application log, each with its type, its ID in the source's message
// table and the strings that the message's inserts (%1, %2, ...) take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/os_error.h"

namespace platform {

// The values of EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE and
// EVENTLOG_INFORMATION_TYPE.
enum class EventType : std::uint16_t { error = 1, warning = 2, information = 4 };

class EventLog {
 public:
  virtual ~EventLog() = default;

  // Writes one event. Registering the source is the installer's job: no
  // implementation registers it.
  virtual base::Result<void, OsError> report(EventType type, std::uint32_t eventId,
                                             const std::vector<std::string>& strings) = 0;
};

}  // namespace platform
