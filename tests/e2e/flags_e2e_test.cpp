// The command line of the real hivetrim.exe: the listing, help, rejected
// command lines, and arguments after the options, which are refused too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "e2e_harness.h"
#include "key_fixture.h"
#include "program_usage.h"

namespace {

using testing::HasSubstr;
using testing::Not;

using e2e::kBanner;

class FlagsE2eTest : public e2e::NotificationsKeyTest {
 protected:
  FlagsE2eTest() : NotificationsKeyTest(600) {}

  // Runs with "hivetrim.exe" as element 0 of the argument vector, so that
  // the listing's header is known.
  e2e::RunResult runAs(const std::wstring& arguments) const {
    e2e::RunOptions options;
    options.wholeCommandLine = L"hivetrim.exe " + arguments;
    return sandbox.run(options);
  }

  static void expectNoCarriageReturn(const e2e::RunResult& result) {
    EXPECT_THAT(result.output, Not(HasSubstr("\r")));
    EXPECT_THAT(result.error, Not(HasSubstr("\r")));
  }
};

struct Rejection {
  const wchar_t* arguments;
  unsigned status;
  std::string message;  // the line before the listing; empty for a help request
};

TEST_F(FlagsE2eTest, HelpAndRejectionsWriteTheListingToStandardErrorOnly) {
  const Rejection cases[] = {
      {L"-h", 0, ""},
      {L"--help", 0, ""},
      {L"-x", 2, "flag provided but not defined: -x"},
      {L"-x -h", 2, "flag provided but not defined: -x"},
      {L"---cleanup", 2, "bad flag syntax: ---cleanup"},
      {L"-cleanup=yes", 2, "invalid boolean value \"yes\" for -cleanup: parse error"},
      {L"-cleanup=", 2, "invalid boolean value \"\" for -cleanup: parse error"},
      {L"-count-values-in-chunks", 2, "flag needs an argument: -count-values-in-chunks"},
      {L"-count-values-to-skip-key=08", 2, "invalid value \"08\" for flag -count-values-to-skip-key: parse error"},
      {L"-count-values-to-read=9223372036854775808", 2,
       "invalid value \"9223372036854775808\" for flag -count-values-to-read: value out of range"},
      {L"-cleanup=false -count-values-to-read=abc", 2,
       "invalid value \"abc\" for flag -count-values-to-read: parse error"},
      {L"-count-values-in-chunks=0", 2, "invalid value \"0\" for flag -count-values-in-chunks: must be at least 1"},
      // Nothing after the options is ignored.
      {L"/?", 0, ""},
      {L"run -cleanup=false", 2, "unexpected argument \"run\""},
      {L"-- -cleanup=false", 2, "unexpected argument \"-cleanup=false\""},
      {L"\"\"", 2, "unexpected argument \"\""},
      {L"-cleanup false", 2, "unexpected argument \"false\": write -cleanup=false to set a boolean option"},
  };
  const std::string usage = expected::programUsage("hivetrim.exe");
  for (const Rejection& c : cases) {
    SCOPED_TRACE(platform::fromWide(c.arguments));
    const e2e::RunResult result = runAs(c.arguments);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, kBanner);
    EXPECT_EQ(result.error, c.message.empty() ? usage : c.message + "\n" + usage);
    expectNoCarriageReturn(result);
    EXPECT_FALSE(e2e::fileExists(sandbox.path(L"hivetrim.log")));
    EXPECT_EQ(e2e::notifications::count(), 600u);
  }
}

TEST_F(FlagsE2eTest, TheListingIsHeadedByTheProgramNameAsInvoked) {
  const e2e::RunResult result = sandbox.run(L"-h");
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.error, expected::programUsage(platform::fromWide(sandbox.executable())));
}

TEST_F(FlagsE2eTest, CleanupFalseOnlyCounts) {
  const e2e::RunResult result = runAs(L"-cleanup=false");
  EXPECT_EQ(result.status, 0u) << result.error;
  EXPECT_EQ(result.output, kBanner);
  EXPECT_THAT(result.error, HasSubstr("Notifications key count: 600"));
  EXPECT_THAT(result.error, Not(HasSubstr("before cleaning")));
  expectNoCarriageReturn(result);
  EXPECT_EQ(e2e::notifications::count(), 600u);
}

TEST_F(FlagsE2eTest, ParsedSettingsReachTheCleaning) {
  const e2e::RunResult result = runAs(L"-count-values-to-skip-key 300 --count-values-in-chunks=0x40");
  EXPECT_EQ(result.status, 0u) << result.error;
  EXPECT_EQ(e2e::notifications::count(), 300u);
}

TEST_F(FlagsE2eTest, ALoneDoubleHyphenAtTheEndEndsTheOptions) {
  const e2e::RunResult result = runAs(L"-count-values-to-skip-key=400 --");
  EXPECT_EQ(result.status, 0u) << result.error;
  EXPECT_EQ(result.output, kBanner);
  EXPECT_EQ(e2e::notifications::count(), 400u);
}

TEST_F(FlagsE2eTest, ACommandLineOfBlanksCleansWithTheDefaults) {
  // Split into no arguments at all, not even a program name.
  e2e::RunOptions options;
  options.wholeCommandLine = L" \t  ";
  const e2e::RunResult result = sandbox.run(options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0u) << result.error;
  EXPECT_EQ(result.output, kBanner);
  EXPECT_EQ(e2e::notifications::count(), 500u);
}

}  // namespace
