#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "logging/backup_stamp.h"

namespace {

using logging::formatBackupStamp;
using logging::parseBackupStamp;

// The stamp of a time, worked out with the standard library's calendar.
std::string expectedStamp(std::int64_t milliseconds) {
  using namespace std::chrono;
  const sys_time<std::chrono::milliseconds> time{std::chrono::milliseconds(milliseconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::milliseconds> clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d-%02d-%02d.%03d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

TEST(BackupStamp, PrintsUtcWithMillisecondsInTwentyThreeCharacters) {
  const struct {
    std::int64_t milliseconds;
    const char* stamp;
  } cases[] = {
      {0, "1970-01-01T00-00-00.000"},
      {1709647629123, "2024-03-05T14-07-09.123"},
      {1709251199999, "2024-02-29T23-59-59.999"},  // leap day
      {951782400000, "2000-02-29T00-00-00.000"},
      {-1, "1969-12-31T23-59-59.999"},
      {logging::kEarliestBackupStamp, "0000-01-01T00-00-00.000"},
      {logging::kLatestBackupStamp, "9999-12-31T23-59-59.999"},
      // Beyond four-digit years, the nearest printable time.
      {logging::kLatestBackupStamp + 1, "9999-12-31T23-59-59.999"},
      {logging::kEarliestBackupStamp - 86'400'000, "0000-01-01T00-00-00.000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatBackupStamp(c.milliseconds), c.stamp) << c.milliseconds;
  }
}

TEST(BackupStamp, EveryPrintedStampReadsBackAsItsTime) {
  // A spread over the whole printable range, and every millisecond near
  // day, month and year ends.
  std::vector<std::int64_t> times = {logging::kEarliestBackupStamp, logging::kLatestBackupStamp};
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto span = static_cast<std::uint64_t>(logging::kLatestBackupStamp - logging::kEarliestBackupStamp);
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    times.push_back(logging::kEarliestBackupStamp + static_cast<std::int64_t>((state >> 11) % span));
  }
  for (const std::int64_t boundary : {951868800000LL, 978307200000LL, 1709251200000LL, 4107542400000LL}) {
    for (std::int64_t delta = -1500; delta <= 1500; ++delta) times.push_back(boundary + delta);
  }
  for (const std::int64_t time : times) {
    const std::string stamp = formatBackupStamp(time);
    ASSERT_EQ(stamp, expectedStamp(time)) << time;
    ASSERT_EQ(parseBackupStamp(stamp), time) << stamp;
  }
}

TEST(BackupStamp, ReadsOnlyRealDatesAndTimes) {
  using namespace std::chrono;
  for (const int y : {1900, 2000, 2023, 2024, 2100}) {
    for (unsigned m = 0; m <= 13; ++m) {
      for (unsigned d = 0; d <= 32; ++d) {
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT12-30-45.678", y, m, d);
        const year_month_day date{year{y}, month{m}, day{d}};
        if (date.ok()) {
          const std::int64_t expected = duration_cast<milliseconds>(sys_days{date}.time_since_epoch()).count() +
                                        ((12 * 60 + 30) * 60 + 45) * 1000 + 678;
          EXPECT_EQ(parseBackupStamp(text), expected) << text;
        } else {
          EXPECT_EQ(parseBackupStamp(text), std::nullopt) << text;
        }
      }
    }
  }
}

TEST(BackupStamp, RefusesEveryTextThatIsNotAPrintedStamp) {
  const char* refused[] = {
      "",
      "2024-02-30T10-00-00.000",  // no 30 February
      "2024-13-05T14-07-09.123",
      "2024-03-05T24-00-00.000",
      "2024-03-05T23-60-00.000",
      "2024-03-05T23-59-60.000",  // no leap seconds
      "2024-03-05T14-07-09.12",
      "2024-03-05T14-07-09.1234",
      "2024-03-05T14-07-09,123",
      "2024-03-05T4-07-09.123",
      "2024-3-05T14-07-09.123",
      "24-03-05T14-07-09.123",
      "2024-03-05 14-07-09.123",
      "2024-03-05t14-07-09.123",
      "2024-03-05T14:07:09.123",
      "2024-03-05T14-07-09.123Z",
      " 2024-03-05T14-07-09.123",
      "+024-03-05T14-07-09.123",
      "-024-03-05T14-07-09.123",
      "2024-03-05T14-07-09.-12",
      "2024-03-05T14-07-09.12a",
      "2024-03-05T14-07-0\xd9\xa1.123",  // a digit, but not an ASCII one
  };
  for (const char* text : refused) {
    EXPECT_EQ(parseBackupStamp(text), std::nullopt) << text;
  }
}

TEST(BackupStamp, AnyTextOneCharacterAwayFromAStampReadsOnlyIfPrintedSo) {
  // The reader must accept exactly the printed form: whatever it accepts
  // prints back to the same text.
  const std::string seeds[] = {"2024-02-29T23-59-59.999", "2023-12-31T00-00-00.000", "1999-09-09T19-09-09.909"};
  const std::string replacements = "0123456789-T.:, tZ+";
  for (const std::string& seed : seeds) {
    for (std::size_t pos = 0; pos < seed.size(); ++pos) {
      for (const char replacement : replacements) {
        std::string text = seed;
        text[pos] = replacement;
        if (const std::optional<std::int64_t> time = parseBackupStamp(text)) {
          EXPECT_EQ(formatBackupStamp(*time), text);
        }
      }
      EXPECT_EQ(parseBackupStamp(seed.substr(0, pos) + seed.substr(pos + 1)), std::nullopt);
      EXPECT_EQ(parseBackupStamp(seed.substr(0, pos) + "0" + seed.substr(pos)), std::nullopt);
    }
  }
}

}  // namespace
