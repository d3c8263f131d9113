#include "logging/backup_stamp.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace logging {
namespace {

using Milliseconds = std::chrono::duration<std::int64_t, std::milli>;
using UtcTime = std::chrono::sys_time<Milliseconds>;

void appendDigits(std::string& out, std::int64_t value, int width) {
  const std::size_t end = out.size() + static_cast<std::size_t>(width);
  out.resize(end);
  for (std::size_t i = end; i-- > end - static_cast<std::size_t>(width);) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The number in text[pos, pos + width), which must be all ASCII digits.
std::optional<int> readDigits(std::string_view text, std::size_t pos, std::size_t width) {
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string formatBackupStamp(std::int64_t utcMilliseconds) {
  const UtcTime time{Milliseconds(std::clamp(utcMilliseconds, kEarliestBackupStamp, kLatestBackupStamp))};
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<Milliseconds> ofDay{time - day};
  std::string stamp;
  stamp.reserve(kBackupStampLength);
  appendDigits(stamp, static_cast<int>(date.year()), 4);
  stamp += '-';
  appendDigits(stamp, static_cast<unsigned>(date.month()), 2);
  stamp += '-';
  appendDigits(stamp, static_cast<unsigned>(date.day()), 2);
  stamp += 'T';
  appendDigits(stamp, ofDay.hours().count(), 2);
  stamp += '-';
  appendDigits(stamp, ofDay.minutes().count(), 2);
  stamp += '-';
  appendDigits(stamp, ofDay.seconds().count(), 2);
  stamp += '.';
  appendDigits(stamp, ofDay.subseconds().count(), 3);
  return stamp;
}

std::optional<std::int64_t> parseBackupStamp(std::string_view text) {
  if (text.size() != kBackupStampLength) return std::nullopt;
  constexpr std::pair<std::size_t, char> kPunctuation[] = {{4, '-'},  {7, '-'},  {10, 'T'},
                                                           {13, '-'}, {16, '-'}, {19, '.'}};
  for (const auto& [pos, mark] : kPunctuation) {
    if (text[pos] != mark) return std::nullopt;
  }
  const std::optional<int> year = readDigits(text, 0, 4);
  const std::optional<int> month = readDigits(text, 5, 2);
  const std::optional<int> day = readDigits(text, 8, 2);
  const std::optional<int> hour = readDigits(text, 11, 2);
  const std::optional<int> minute = readDigits(text, 14, 2);
  const std::optional<int> second = readDigits(text, 17, 2);
  const std::optional<int> millisecond = readDigits(text, 20, 3);
  if (!year || !month || !day || !hour || !minute || !second || !millisecond) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const UtcTime time = std::chrono::sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
                       std::chrono::seconds{*second} + Milliseconds{*millisecond};
  return time.time_since_epoch().count();
}

}  // namespace logging
