// The two text forms of a log record: plain key=value lines for the log file
// and coloured lines for standard error. Each turns one record into one line
// ending in a line feed, and cannot fail.
#pragma once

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

// The level in colour, the time stamp, the message without one trailing line
// feed and padded to 44 characters, and the fields with coloured keys.
std::string colouredLine(const Record& record);

// Both layouts switch on escape-sequence processing for a console on
// standard error when they format their first record, whatever their text is
// for. Safe when two first records arrive at once.
class ConsoleModeSwitch {
 public:
  explicit ConsoleModeSwitch(platform::Console& console) : console_(console) {}
  void onRecord() {
    std::call_once(done_, [this] { console_.enableVirtualTerminalOnError(); });
  }

 private:
  platform::Console& console_;
  std::once_flag done_;
};

class PlainLayout final : public Layout {
 public:
  explicit PlainLayout(platform::Console& console) : modeSwitch_(console) {}
  std::string format(const Record& record) override;

 private:
  ConsoleModeSwitch modeSwitch_;
};

class ColouredLayout final : public Layout {
 public:
  explicit ColouredLayout(platform::Console& console) : modeSwitch_(console) {}
  std::string format(const Record& record) override;

 private:
  ConsoleModeSwitch modeSwitch_;
};

}  // namespace logging
