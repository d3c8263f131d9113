// The real hivetrim.exe against the Wine registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "key_fixture.h"
#include "version.h"

namespace {

using testing::HasSubstr;
using testing::Not;

class TrimE2eTest : public e2e::NotificationsKeyTest {};

TEST_F(TrimE2eTest, TrimsASeededKeyToItsFirst500Values) {
  e2e::notifications::seed(3000);
  const std::vector<std::wstring> before = e2e::notifications::names();
  ASSERT_EQ(before.size(), 3000u);

  const e2e::RunResult result = sandbox.run();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0u) << result.error;
  EXPECT_EQ(e2e::notifications::names(), std::vector<std::wstring>(before.begin(), before.begin() + 500));
  EXPECT_THAT(result.error, HasSubstr("Notifications key count before cleaning: 3000"));
  EXPECT_THAT(result.error, HasSubstr("Notifications key count: 500"));
}

TEST_F(TrimE2eTest, StandardOutputHoldsOnlyTheBannerWithABareLineFeed) {
  e2e::notifications::seed(10);
  const e2e::RunResult result = sandbox.run();
  EXPECT_EQ(result.status, 0u) << result.error;
  EXPECT_EQ(result.output, "hivetrim v" HIVETRIM_VERSION "\n");
  EXPECT_THAT(result.error, Not(HasSubstr("\r")));
  EXPECT_EQ(e2e::notifications::count(), 10u);
}

TEST_F(TrimE2eTest, AMissingKeyEndsTheRunWithStatusOneAndTheSystemsMessage) {
  e2e::notifications::remove();
  const e2e::RunResult result = sandbox.run();
  EXPECT_EQ(result.status, 1u);
  EXPECT_EQ(result.output, "hivetrim v" HIVETRIM_VERSION "\n");
  EXPECT_THAT(result.error,
              HasSubstr("Notifications key can't be opened: " + e2e::systemMessage(ERROR_FILE_NOT_FOUND) + "  "));
  EXPECT_THAT(result.error, Not(HasSubstr("Notifications key count")));
}

TEST_F(TrimE2eTest, ClosedStandardStreamsDoNotStopTheRun) {
  e2e::notifications::seed(600);
  e2e::RunOptions options;
  options.closeStandardOutput = true;
  options.closeStandardError = true;
  const e2e::RunResult result = sandbox.run(options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(e2e::notifications::count(), 500u);
}

}  // namespace
