#include <time.h>

#include <chrono>

#include "platform/posix.h"

namespace platform {

LocalTime PosixClock::localTimeAt(std::int64_t utcMilliseconds) {
  // Floor division, so instants before 1970 keep a millisecond in 0-999.
  std::int64_t seconds = utcMilliseconds / 1000;
  std::int64_t milliseconds = utcMilliseconds % 1000;
  if (milliseconds < 0) {
    milliseconds += 1000;
    --seconds;
  }
  const time_t instant = static_cast<time_t>(seconds);
  struct tm local {};
  LocalTime now;
  if (localtime_r(&instant, &local) == nullptr) {
    struct tm utc {};
    gmtime_r(&instant, &utc);
    now.time = {utc.tm_year + 1900,
                utc.tm_mon + 1,
                utc.tm_mday,
                utc.tm_hour,
                utc.tm_min,
                utc.tm_sec,
                static_cast<int>(milliseconds)};
    now.zoneAbbreviation = "UTC";
    return now;
  }
  now.time = {local.tm_year + 1900,          local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
              static_cast<int>(milliseconds)};
  now.utcOffsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
  if (local.tm_zone != nullptr) now.zoneAbbreviation = local.tm_zone;
  return now;
}

LocalTime PosixClock::localNow() { return localTimeAt(utcNowMilliseconds()); }

std::int64_t PosixClock::utcNowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace platform
