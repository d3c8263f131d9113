#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/posix.h"

namespace {

// Sets TZ for one test and puts the old value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(PosixClock, LocalTimeAndZoneFromTz) {
  constexpr std::int64_t kJanuary15Noon = 1705320000000;  // 2024-01-15T12:00:00Z
  constexpr std::int64_t kJuly15Noon = 1721044800123;     // 2024-07-15T12:00:00.123Z
  struct Case {
    const char* zone;
    std::int64_t utcMilliseconds;
    platform::LocalTime expected;
  };
  const Case cases[] = {
      {"Europe/Berlin", kJanuary15Noon, {{2024, 1, 15, 13, 0, 0, 0}, "CET", 60}},
      {"Europe/Berlin", kJuly15Noon, {{2024, 7, 15, 14, 0, 0, 123}, "CEST", 120}},
      {"Asia/Tokyo", kJanuary15Noon, {{2024, 1, 15, 21, 0, 0, 0}, "JST", 540}},
      {"Asia/Kolkata", kJuly15Noon, {{2024, 7, 15, 17, 30, 0, 123}, "IST", 330}},
      {"America/New_York", kJanuary15Noon, {{2024, 1, 15, 7, 0, 0, 0}, "EST", -300}},
      {"Asia/Dubai", kJanuary15Noon, {{2024, 1, 15, 16, 0, 0, 0}, "+04", 240}},
      {"UTC", -1, {{1969, 12, 31, 23, 59, 59, 999}, "UTC", 0}},
  };
  for (const Case& c : cases) {
    ZoneScope scope(c.zone);
    EXPECT_EQ(platform::PosixClock::localTimeAt(c.utcMilliseconds), c.expected) << c.zone;
  }
}

}  // namespace
