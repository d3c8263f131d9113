#include "logging/backup_stamp.h"

#include <algorithm>
#include <utility>

namespace logging {
namespace {

constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Days since 1970-01-01 of a civil date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = floorDivide(year, 400);
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

CivilDate civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = floorDivide(days, 146097);
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2), month, day};
}

bool isLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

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
  const std::int64_t time = std::clamp(utcMilliseconds, kEarliestBackupStamp, kLatestBackupStamp);
  const std::int64_t days = floorDivide(time, kMillisecondsPerDay);
  const std::int64_t ofDay = time - days * kMillisecondsPerDay;
  const CivilDate date = civilFromDays(days);
  std::string stamp;
  stamp.reserve(kBackupStampLength);
  appendDigits(stamp, date.year, 4);
  stamp += '-';
  appendDigits(stamp, date.month, 2);
  stamp += '-';
  appendDigits(stamp, date.day, 2);
  stamp += 'T';
  appendDigits(stamp, ofDay / 3'600'000, 2);
  stamp += '-';
  appendDigits(stamp, ofDay / 60'000 % 60, 2);
  stamp += '-';
  appendDigits(stamp, ofDay / 1000 % 60, 2);
  stamp += '.';
  appendDigits(stamp, ofDay % 1000, 3);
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
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const std::int64_t ofDay = ((*hour * 60LL + *minute) * 60 + *second) * 1000 + *millisecond;
  return daysFromCivil(*year, *month, *day) * kMillisecondsPerDay + ofDay;
}

}  // namespace logging
