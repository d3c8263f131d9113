// The log records of the real hivetrim.exe on standard error. ctest runs
// these tests once per TZ (see CMakeLists.txt).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "e2e_harness.h"
#include "key_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isDigits(const std::string& text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return false;
  const std::string_view digits = std::string_view(text).substr(pos, count);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// "05 Mar 24 09:07 " in front of the zone: the stamp's zone, or nullopt when
// the rest is not of that shape.
std::optional<std::string> zoneOfStamp(const std::string& stamp) {
  if (stamp.size() < 17 || !isDigits(stamp, 0, 2) || stamp[2] != ' ' || stamp[6] != ' ' || !isDigits(stamp, 7, 2) ||
      stamp[9] != ' ' || !isDigits(stamp, 10, 2) || stamp[12] != ':' || !isDigits(stamp, 13, 2) || stamp[15] != ' ') {
    return std::nullopt;
  }
  if (std::find(kMonths.begin(), kMonths.end(), stamp.substr(3, 3)) == kMonths.end()) return std::nullopt;
  return stamp.substr(16);
}

// The TZ this test program runs under, which the exe inherits.
std::string tz() {
  char value[64] = {};
  const DWORD length = GetEnvironmentVariableA("TZ", value, sizeof value);
  return length == 0 || length >= sizeof value ? std::string() : std::string(value, length);
}

class LoggingE2eTest : public e2e::NotificationsKeyTest {};

TEST_F(LoggingE2eTest, StandardErrorLinesAreColouredRecordsInTheZoneOfTz) {
  const std::map<std::string, std::vector<std::string>> zonesByTz = {
      {"Europe/Berlin", {"CET", "CEST"}},
      {"Asia/Tokyo", {"JST"}},
  };
  const auto zones = zonesByTz.find(tz());
  ASSERT_NE(zones, zonesByTz.end()) << "run with TZ set to one of the zones above, not \"" << tz() << "\"";
  e2e::notifications::seed(600);
  const e2e::RunResult result = sandbox.run();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0u) << result.error;

  const std::vector<std::string> messages = {"Notifications key count before cleaning: 600",
                                             "Notifications key count: 500"};
  const std::vector<std::string> lines = support::linesWithoutFeeds(result.error);
  ASSERT_EQ(lines.size(), messages.size()) << result.error;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string head = "\x1b[36mINFO\x1b[0m[";
    ASSERT_THAT(lines[i], testing::StartsWith(head));
    const std::size_t stampEnd = lines[i].find(']');
    ASSERT_NE(stampEnd, std::string::npos) << lines[i];
    const std::string stamp = lines[i].substr(head.size(), stampEnd - head.size());
    const std::optional<std::string> zone = zoneOfStamp(stamp);
    ASSERT_TRUE(zone.has_value()) << stamp;
    EXPECT_THAT(zones->second, testing::Contains(*zone)) << stamp;
    const std::string padding(44 - std::min<std::size_t>(44, messages[i].size()), ' ');
    EXPECT_EQ(lines[i], head + stamp + "] " + messages[i] + padding + "  \x1b[36mevent\x1b[0m=main");
  }
}

TEST_F(LoggingE2eTest, StandardErrorInAFileGetsTheEscapeSequences) {
  e2e::notifications::seed(10);
  const std::wstring errorPath = sandbox.path(L"stderr.txt");
  ASSERT_TRUE(CloseHandle(CreateFileW(errorPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)));
  e2e::RunOptions options;
  options.standardErrorFile = errorPath;
  const e2e::RunResult result = sandbox.run(options);
  EXPECT_EQ(result.status, 0u);
  const std::optional<std::string> written = e2e::readFile(errorPath);
  ASSERT_TRUE(written.has_value());
  const std::vector<std::string> lines = support::linesWithoutFeeds(*written);
  ASSERT_EQ(lines.size(), 2u) << *written;
  for (const std::string& line : lines) {
    EXPECT_THAT(line, testing::StartsWith("\x1b[36mINFO\x1b[0m["));
    EXPECT_THAT(line, testing::EndsWith(" \x1b[36mevent\x1b[0m=main"));
  }
  EXPECT_THAT(*written, Not(HasSubstr("\r")));
}

// The parse ends the process before any record is made.
TEST_F(LoggingE2eTest, AHelpRequestOrABadOptionMakesNoRecord) {
  struct Case {
    const wchar_t* arguments;
    DWORD status;
  };
  const Case cases[] = {
      {L"-h", 0},
      {L"-no-such-option", 2},
      {L"-count-values-to-read=x", 2},
  };
  e2e::notifications::seed(600);
  for (const Case& c : cases) {
    const e2e::RunResult result = sandbox.run(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.error;
    EXPECT_THAT(result.error, Not(HasSubstr("\x1b["))) << result.error;
    EXPECT_THAT(result.error, Not(HasSubstr("Notifications key count")));
    EXPECT_FALSE(e2e::fileExists(sandbox.path(L"hivetrim.log")));
    EXPECT_EQ(e2e::notifications::count(), 600u);
  }
}

}  // namespace
