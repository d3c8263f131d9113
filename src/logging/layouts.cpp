#include "logging/layouts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "text/quote.h"
#include "text/utf.h"

namespace logging {
namespace {

struct LevelStyle {
  std::string_view word;
  std::string_view text;
  int colour;
};

constexpr std::array<LevelStyle, kLevelCount> kLevelStyles = {{
    {"panic", "PANI", 31},
    {"fatal", "FATA", 31},
    {"error", "ERRO", 31},
    {"warning", "WARN", 33},
    {"info", "INFO", 36},
    {"debug", "DEBU", 37},
    {"trace", "TRAC", 37},
}};

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::size_t kMessageWidth = 44;

const LevelStyle& styleOf(Level level) { return kLevelStyles[static_cast<std::size_t>(level)]; }

bool isBareCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

void appendColour(std::string& out, int colour) {
  out += "\x1b[";
  out += std::to_string(colour);
  out += 'm';
}

constexpr std::string_view kColourReset = "\x1b[0m";

}  // namespace

std::string formatTimeStamp(const platform::LocalTime& time) {
  const platform::CivilTime& civil = time.time;
  // A month outside 1-12 cannot come from a clock; "???" keeps the width.
  const std::string_view month = civil.month >= 1 && civil.month <= 12 ? kMonths[civil.month - 1] : "???";
  char head[32];
  std::snprintf(head, sizeof head, "%02d %.*s %02d %02d:%02d ", civil.day, static_cast<int>(month.size()), month.data(),
                (civil.year % 100 + 100) % 100, civil.hour, civil.minute);
  std::string stamp = head;
  if (!time.zoneAbbreviation.empty()) {
    stamp += time.zoneAbbreviation;
  } else {
    const int offset = std::abs(time.utcOffsetMinutes);
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d%02d", time.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    stamp += zone;
  }
  return stamp;
}

std::string_view levelWord(Level level) { return styleOf(level).word; }
std::string_view levelText(Level level) { return styleOf(level).text; }
int levelColour(Level level) { return styleOf(level).colour; }

void appendValueText(std::string& out, std::string_view value) {
  if (std::all_of(value.begin(), value.end(), isBareCharacter)) {
    out += value;
  } else {
    text::appendQuoted(out, value);
  }
}

Fields preparedFields(const Fields& fields) {
  Fields prepared;
  for (const auto& [key, value] : fields) {
    if (key == "time" || key == "msg" || key == "level") continue;
    prepared[key] = value;
  }
  // Moved after the others, so a moved field wins over one already named
  // "fields.<key>".
  for (const auto& [key, value] : fields) {
    if (key == "time" || key == "msg" || key == "level") prepared["fields." + key] = value;
  }
  return prepared;  // std::map orders std::string keys by unsigned bytes
}

std::string plainLine(const Record& record) {
  std::string line = "time=";
  appendValueText(line, formatTimeStamp(record.time));
  line += " level=";
  line += levelWord(record.level);
  if (!record.message.empty()) {
    line += " msg=";
    appendValueText(line, record.message);
  }
  for (const auto& [key, value] : preparedFields(record.fields)) {
    line += ' ';
    line += key;
    line += '=';
    appendValueText(line, value);
  }
  line += '\n';
  return line;
}

std::string_view consoleMessage(const Record& record) {
  std::string_view message = record.message;
  if (message.ends_with('\n')) message.remove_suffix(1);
  return message;
}

std::string colouredLine(const Record& record) {
  const std::string_view message = consoleMessage(record);
  const LevelStyle& style = styleOf(record.level);
  std::string line;
  appendColour(line, style.colour);
  line += style.text;
  line += kColourReset;
  line += '[';
  line += formatTimeStamp(record.time);
  line += "] ";  // the caller text, always empty, sits between the two
  line += message;
  const std::size_t characters = text::countCharacters(message);
  if (characters < kMessageWidth) line.append(kMessageWidth - characters, ' ');
  line += ' ';  // kept on purpose: with the field's own space, two before the first field
  for (const auto& [key, value] : preparedFields(record.fields)) {
    line += ' ';
    appendColour(line, style.colour);
    line += key;
    line += kColourReset;
    line += '=';
    appendValueText(line, value);
  }
  line += '\n';
  return line;
}

std::string LineLayout::format(const Record& record) {
  // Kept on purpose: each layout, the log file's too, switches on
  // escape-sequence processing for a console on standard error with its first
  // record, whatever its text is for. The file's layout formats first, so it
  // is the one that switches the mode, and the console's repeats the switch.
  std::call_once(modeSwitched_, [this] { console_.enableVirtualTerminalOnError(); });
  return line_(record);
}

std::unique_ptr<Layout> plainLayout(platform::Console& console) {
  return std::make_unique<LineLayout>(console, plainLine);
}

std::unique_ptr<Layout> colouredLayout(platform::Console& console) {
  return std::make_unique<LineLayout>(console, colouredLine);
}

}  // namespace logging
