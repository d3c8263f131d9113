// Wall-clock time: local time with its zone for log records, UTC for backup
// names and their ages.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct CivilTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

struct LocalTime {
  CivilTime time;
  std::string zoneAbbreviation;  // may be empty; the offset then stands in
  int utcOffsetMinutes = 0;      // local time minus UTC

  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime localNow() = 0;
  // Milliseconds since 1970-01-01T00:00:00Z.
  virtual std::int64_t utcNowMilliseconds() = 0;
};

}  // namespace platform
