// The real hivetrim.exe with its policy key set: settings from policy trim
// the key, a policy of cleanup 0 only counts, the command line wins over
// policy, and a value that cannot be used ends the run with status 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "key_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;

using e2e::kBanner;

class PolicyE2eTest : public e2e::NotificationsKeyTest {
 protected:
  PolicyE2eTest() : NotificationsKeyTest(1500) {}

  void SetUp() override {
    e2e::policy::remove();
    NotificationsKeyTest::SetUp();
  }
  void TearDown() override {
    e2e::policy::remove();
    NotificationsKeyTest::TearDown();
  }

  std::string logFile() const { return e2e::readFile(sandbox.path(L"hivetrim.log")).value_or(""); }

  // The log line of the one "settings from policy" record, checked to be
  // the run's first record and to come once.
  std::string policyRecord() const {
    const std::vector<std::string> lines = support::linesWithoutFeeds(logFile());
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return "";
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.find("settings from policy") != std::string::npos; }),
        1);
    return lines.front().substr(lines.front().find(" level="));
  }
};

TEST_F(PolicyE2eTest, AKeptCountAndAWindowFromPolicyTrimTheKey) {
  // With the default window of 1000 a kept count of 1000 deletes nothing.
  e2e::policy::setDword(L"count-values-to-skip-key", 1000);
  const e2e::RunResult untouched = sandbox.run(L"");
  EXPECT_EQ(untouched.status, 0u) << untouched.error;
  EXPECT_EQ(e2e::notifications::count(), 1500u);

  e2e::policy::setDword(L"count-values-to-read", 2000);
  const e2e::RunResult result = sandbox.run(L"");
  EXPECT_EQ(result.status, 0u) << result.error;
  EXPECT_EQ(result.output, kBanner);
  EXPECT_EQ(e2e::notifications::count(), 1000u);
  EXPECT_THAT(result.error, HasSubstr("settings from policy"));
  EXPECT_THAT(result.error, HasSubstr("Notifications key count: 1000"));
  EXPECT_THAT(logFile(), HasSubstr(" level=info msg=\"settings from policy\" count-values-to-read=2000 "
                                   "count-values-to-skip-key=1000 event=main\n"));
}

TEST_F(PolicyE2eTest, APolicyCleanupOfZeroOnlyCounts) {
  e2e::policy::setDword(L"cleanup", 0);
  const e2e::RunResult result = sandbox.run(L"");
  EXPECT_EQ(result.status, 0u) << result.error;
  EXPECT_EQ(e2e::notifications::count(), 1500u);
  EXPECT_THAT(result.error, HasSubstr("Notifications key count: 1500"));
  EXPECT_THAT(result.error, Not(HasSubstr("before cleaning")));
  EXPECT_EQ(policyRecord(), " level=info msg=\"settings from policy\" cleanup=false event=main");
}

TEST_F(PolicyE2eTest, TheCommandLineWinsOverPolicy) {
  e2e::policy::setDword(L"count-values-to-skip-key", 1000);
  e2e::policy::setString(L"count-values-to-read", L"2000");  // as a template's storeAsText writes it
  const e2e::RunResult result = sandbox.run(L"-count-values-to-skip-key=300");
  EXPECT_EQ(result.status, 0u) << result.error;
  EXPECT_EQ(e2e::notifications::count(), 300u);
  EXPECT_EQ(policyRecord(), " level=info msg=\"settings from policy\" count-values-to-read=2000 event=main");
}

TEST_F(PolicyE2eTest, AValueThatCannotBeUsedEndsTheRunWithStatusOne) {
  e2e::policy::setString(L"count-values-in-chunks", L"many");
  const std::string message =
      "policy value count-values-in-chunks in HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\hivetrim can't be used: "
      "invalid value \"many\": parse error";
  const e2e::RunResult result = sandbox.run(L"");
  EXPECT_EQ(result.status, 1u) << result.error;
  EXPECT_EQ(result.output, kBanner);
  EXPECT_THAT(result.error, HasSubstr(message));
  EXPECT_THAT(result.error, Not(HasSubstr("Usage of")));
  // The log quotes the message, backslashes and quotes escaped.
  EXPECT_THAT(logFile(), HasSubstr("level=fatal msg=\"policy value count-values-in-chunks in "
                                   "HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Policies\\\\hivetrim can't be used: "
                                   "invalid value \\\"many\\\": parse error\" event=main"));
  EXPECT_EQ(e2e::notifications::count(), 1500u);
}

}  // namespace
