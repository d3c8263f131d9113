// The host's implementations of the platform services, for running the
// portable code away from Windows.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace platform {

// Local time and zone abbreviation from the C library (TZ and the system's
// zone data).
class PosixClock final : public Clock {
 public:
  LocalTime localNow() override;
  std::int64_t utcNowMilliseconds() override;

  // The local time at an instant, in milliseconds since the Unix epoch.
  static LocalTime localTimeAt(std::int64_t utcMilliseconds);
};

}  // namespace platform
