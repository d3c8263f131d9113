#include "run_events.h"

#include <exception>
#include <string>
#include <vector>

#include "logging/layouts.h"
#include "text/utf.h"

namespace app {
namespace {

// The event is a report about the run, never part of it: a failure to report
// (the source not registered, the service gone, no memory for the strings) is
// dropped, as a failed write to the log file is.
template <class MakeStrings>
void reportQuietly(platform::EventLog& eventLog, platform::EventType type, std::uint32_t eventId,
                   MakeStrings makeStrings) noexcept {
  try {
    std::vector<std::string> strings = makeStrings();
    // Cut, at a whole character, to what one report may carry: a longer
    // string would cost the whole event.
    for (std::string& inserted : strings) {
      inserted.resize(text::wtf8PrefixWithinUtf16Units(inserted, platform::kMaxEventStringUnits));
    }
    (void)eventLog.report(type, eventId, strings);
  } catch (const std::exception&) {
  }
}

}  // namespace

void reportTrimFinished(platform::EventLog& eventLog, std::int64_t countBefore, std::int64_t finalCount) {
  reportQuietly(eventLog, platform::EventType::information, kTrimFinishedEvent, [&] {
    return std::vector<std::string>{std::to_string(countBefore), std::to_string(finalCount)};
  });
}

void reportCountFinished(platform::EventLog& eventLog, std::int64_t count) {
  reportQuietly(eventLog, platform::EventType::information, kCountFinishedEvent,
                [&] { return std::vector<std::string>{std::to_string(count)}; });
}

void FatalRecordEventSink::writeLocked(const logging::Record& record) {
  reportQuietly(eventLog_, platform::EventType::error, kFatalRecordEvent,
                [&] { return std::vector<std::string>{std::string(logging::consoleMessage(record))}; });
}

}  // namespace app
