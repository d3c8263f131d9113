// The Windows clock under Wine, which turns the TZ of the process into a
// Windows time zone. ctest runs these tests once per zone (see CMakeLists.txt).
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "logging/layouts.h"
#include "platform/wide_text.h"
#include "platform/win32.h"

namespace {

struct Period {
  std::string abbreviation;
  int utcOffsetMinutes;
};

// What each TZ that the tests run under can show.
const std::map<std::string, std::vector<Period>> kPeriodsByTz = {
    {"Europe/Berlin", {{"CET", 60}, {"CEST", 120}}},
    {"Asia/Tokyo", {{"JST", 540}}},
};

std::string tz() {
  wchar_t value[64] = {};
  const DWORD length = GetEnvironmentVariableW(L"TZ", value, 64);
  if (length == 0 || length >= 64) return {};
  return platform::fromWide({value, length});
}

// Minutes since 1970 of a civil time, by the days-from-civil rule.
std::int64_t minutesSinceEpoch(const platform::CivilTime& t) {
  const int y = t.month <= 2 ? t.year - 1 : t.year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yearOfEra = y - era * 400;
  const int dayOfYear = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
  return days * 1440 + t.hour * 60 + t.minute;
}

TEST(Win32Clock, TheZoneAbbreviationAndOffsetMatchTz) {
  const auto periods = kPeriodsByTz.find(tz());
  ASSERT_NE(periods, kPeriodsByTz.end()) << "run with TZ set to one of the zones above, not \"" << tz() << "\"";
  platform::Win32Clock clock;
  const std::int64_t before = clock.utcNowMilliseconds() / 60000;
  const platform::LocalTime now = clock.localNow();
  const std::int64_t after = clock.utcNowMilliseconds() / 60000;

  const auto period = std::find_if(periods->second.begin(), periods->second.end(),
                                   [&](const Period& p) { return p.abbreviation == now.zoneAbbreviation; });
  ASSERT_NE(period, periods->second.end()) << now.zoneAbbreviation;
  EXPECT_EQ(now.utcOffsetMinutes, period->utcOffsetMinutes);
  // The local time is UTC moved by the offset.
  const std::int64_t localAsUtc = minutesSinceEpoch(now.time) - now.utcOffsetMinutes;
  EXPECT_GE(localAsUtc, before);
  EXPECT_LE(localAsUtc, after);
}

TEST(Win32Clock, TheTimeStampEndsInTheZoneAbbreviation) {
  const auto periods = kPeriodsByTz.find(tz());
  ASSERT_NE(periods, kPeriodsByTz.end());
  platform::Win32Clock clock;
  const platform::LocalTime now = clock.localNow();
  const std::string stamp = logging::formatTimeStamp(now);
  ASSERT_EQ(stamp.size(), 16 + now.zoneAbbreviation.size()) << stamp;
  EXPECT_EQ(stamp.substr(16), now.zoneAbbreviation);
  EXPECT_EQ(logging::formatTimeStamp(clock.localNow()).substr(16), now.zoneAbbreviation);  // from the cache
}

// 2024-03-05T14:07:09.1234567Z as a FILETIME: 100-nanosecond intervals
// since 1601.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;
constexpr std::int64_t kFixedMilliseconds = 1709647629123;
constexpr std::int64_t kFixedFileTime = kUnixEpochInFileTime + kFixedMilliseconds * 10000 + 4567;

void WINAPI fixedSystemTime(LPFILETIME time) {
  time->dwLowDateTime = static_cast<DWORD>(kFixedFileTime);
  time->dwHighDateTime = static_cast<DWORD>(kFixedFileTime >> 32);
}

std::int64_t systemTimeMilliseconds() {
  FILETIME time;
  GetSystemTimeAsFileTime(&time);
  const std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (ticks - kUnixEpochInFileTime) / 10000;
}

// The backup names' clock: GetSystemTimePreciseAsFileTime, found by name,
// where kernel32 has it, and GetSystemTimeAsFileTime where it does not
// (Windows 7 and Server 2008 R2, which a static import would keep the exe
// from loading on).
TEST(Win32Clock, ReadsThePreciseSystemTimeWhereKernel32HasItAndTheCoarseOneWhereNot) {
  static std::vector<std::string> asked;
  platform::Win32Clock precise([](const char* name) -> void* {
    asked.emplace_back(name);
    return reinterpret_cast<void*>(&fixedSystemTime);
  });
  EXPECT_THAT(asked, testing::ElementsAre("GetSystemTimePreciseAsFileTime"));
  EXPECT_EQ(precise.utcNowMilliseconds(), kFixedMilliseconds);

  platform::Win32Clock coarse([](const char*) -> void* { return nullptr; });
  const std::int64_t before = systemTimeMilliseconds();
  const std::int64_t now = coarse.utcNowMilliseconds();
  const std::int64_t after = systemTimeMilliseconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(Win32TimeZoneDirectory, ReadsTheZonesWithTheirDisplayNames) {
  platform::Win32TimeZoneDirectory directory;
  const std::vector<platform::TimeZoneEntry> entries = directory.entries();
  EXPECT_GE(entries.size(), 100u);
  auto entry = [&](const std::string& key) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const platform::TimeZoneEntry& e) { return e.keyName == key; });
    return found == entries.end() ? platform::TimeZoneEntry{} : *found;
  };
  const platform::TimeZoneEntry europe = entry("W. Europe Standard Time");
  EXPECT_EQ(europe.standardName, "W. Europe Standard Time");
  EXPECT_EQ(europe.daylightName, "W. Europe Daylight Time");
  const platform::TimeZoneEntry utc = entry("UTC");
  EXPECT_EQ(utc.standardName, "Coordinated Universal Time");
  // A display name that is not a key name is found through the registry.
  EXPECT_EQ(platform::resolveZoneAbbreviations(utc.standardName, utc.daylightName, directory),
            (platform::ZoneAbbreviations{"UTC", "UTC"}));
}

}  // namespace
