// The two text forms of a log record: plain key=value lines for the log file
// and coloured lines for standard error. Each turns one record into one line
// ending in a line feed, and cannot fail.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace logging {

// "05 Mar 24 09:07 CET"; the UTC offset ("+0530") when the zone has no
// abbreviation.
std::string formatTimeStamp(const platform::LocalTime& time);

// "info"; "INFO"; the colour number of the level's escape sequence.
std::string_view levelWord(Level level);
std::string_view levelText(Level level);
int levelColour(Level level);

// Appends a field value: bare when it consists of a-z A-Z 0-9 - . _ / @ ^ +
// only (the empty text included), else quoted like %q.
void appendValueText(std::string& out, std::string_view value);

// A copy of the fields in which the keys that the layouts use themselves
// (time, msg, level) are moved to "fields.<key>"; in byte order of the keys.
Fields preparedFields(const Fields& fields);

// time="..." level=... msg=... and the fields.
std::string plainLine(const Record& record);

// The message as the console's line shows it: without one trailing line
// feed, unquoted.
std::string_view consoleMessage(const Record& record);

// The level in colour, the time stamp, the console's message padded to 44
// characters, and the fields with coloured keys.
std::string colouredLine(const Record& record);

// A layout: one of the two line functions above, after the console mode
// switch of its first record. The two layouts differ only in the function,
// so one class serves both.
class LineLayout final : public Layout {
 public:
  using LineFunction = std::string (*)(const Record& record);

  LineLayout(platform::Console& console, LineFunction line) : console_(console), line_(line) {}
  std::string format(const Record& record) override;

 private:
  platform::Console& console_;
  LineFunction line_;
  std::once_flag modeSwitched_;  // safe when two first records arrive at once
};

// The log file's layout (plainLine) and the console's (colouredLine).
std::unique_ptr<Layout> plainLayout(platform::Console& console);
std::unique_ptr<Layout> colouredLayout(platform::Console& console);

}  // namespace logging
