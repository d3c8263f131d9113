#include <windows.h>

#include "platform/win32.h"
#include "text/utf.h"

namespace platform {
namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;

std::string capitalLetters(const wchar_t* name) {
  std::string letters;
  for (; *name; ++name) {
    if (*name >= L'A' && *name <= L'Z') letters.push_back(static_cast<char>(*name));
  }
  return letters;
}

}  // namespace

LocalTime Win32Clock::localNow() {
  LocalTime now;
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  TIME_ZONE_INFORMATION zone;
  const DWORD zoneId = GetTimeZoneInformation(&zone);
  SYSTEMTIME local = utc;
  if (zoneId == TIME_ZONE_ID_INVALID || !SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) {
    now.time = {utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, utc.wMilliseconds};
    now.zoneAbbreviation = "UTC";
    return now;
  }
  now.time = {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds};
  const bool daylight = zoneId == TIME_ZONE_ID_DAYLIGHT;
  const LONG bias = zone.Bias + (daylight ? zone.DaylightBias : zone.StandardBias);
  now.utcOffsetMinutes = -static_cast<int>(bias);
  now.zoneAbbreviation = capitalLetters(daylight ? zone.DaylightName : zone.StandardName);
  return now;
}

std::int64_t Win32Clock::utcNowMilliseconds() {
  FILETIME fileTime;
  GetSystemTimeAsFileTime(&fileTime);
  const std::int64_t ticks =
      (static_cast<std::int64_t>(fileTime.dwHighDateTime) << 32) | static_cast<std::int64_t>(fileTime.dwLowDateTime);
  return (ticks - kUnixEpochInFileTime) / 10000;
}

}  // namespace platform
