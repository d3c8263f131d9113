// The real hivetrim.exe killed at random moments of a trim. It runs in a Wine
// prefix of its own, beside the other end-to-end tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "e2e_harness.h"
#include "key_fixture.h"

namespace {

using Milliseconds = std::chrono::milliseconds;

constexpr std::size_t kValues = 20'000;

class KillE2eTest : public e2e::NotificationsKeyTest {
 protected:
  KillE2eTest() : NotificationsKeyTest(kValues) {}

  // Runs the exe and gives how long the run took, from its start until it
  // ended or was killed.
  e2e::RunResult timedRun(const e2e::RunOptions& options, Milliseconds& took) const {
    const auto start = std::chrono::steady_clock::now();
    e2e::RunResult result = sandbox.run(options);
    took = std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - start);
    return result;
  }
};

TEST_F(KillE2eTest, KilledAtAnyMomentItKeepsTheFirst500AndASecondRunFinishes) {
  // Kills land in the first half of the shortest whole trim seen, so that
  // they come while one is under way. A machine may trim faster later than
  // while it was measured (a cold cache, a busy neighbour): a run that ends
  // before its kill is a whole trim, checked as one, and the bound comes down
  // to it before the round is tried again.
  constexpr int kCalibrationRuns = 3;
  constexpr int kAttemptsPerRound = 6;
  Milliseconds shortest = Milliseconds::max();
  for (int run = 0; run < kCalibrationRuns; ++run) {
    reseed();
    Milliseconds took{};
    const e2e::RunResult whole = timedRun({}, took);
    ASSERT_FALSE(whole.timedOut);
    ASSERT_EQ(whole.status, 0u) << whole.error;
    shortest = std::min(shortest, took);
  }

  std::mt19937 random(20261222);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    bool killed = false;
    for (int attempt = 1; attempt <= kAttemptsPerRound && !killed; ++attempt) {
      SCOPED_TRACE(testing::Message() << "attempt " << attempt << ", shortest whole trim " << shortest.count()
                                      << " ms");
      reseed();
      const std::vector<std::wstring> before = e2e::notifications::names();
      ASSERT_EQ(before.size(), kValues);
      const std::vector<std::wstring> kept(before.begin(), before.begin() + 500);

      e2e::RunOptions killedRun;
      killedRun.timeoutMilliseconds =
          std::uniform_int_distribution<DWORD>(0, static_cast<DWORD>(shortest.count() / 2))(random);
      Milliseconds took{};
      const e2e::RunResult first = timedRun(killedRun, took);
      if (!first.timedOut) {
        // Ended before its kill: a whole trim, faster than any before.
        EXPECT_EQ(first.status, 0u) << first.error;
        EXPECT_EQ(e2e::notifications::names(), kept);
        shortest = std::min(shortest, took);
        continue;
      }
      killed = true;
      const std::vector<std::wstring> afterKill = e2e::notifications::names();
      ASSERT_GE(afterKill.size(), 500u);
      EXPECT_EQ(std::vector<std::wstring>(afterKill.begin(), afterKill.begin() + 500), kept);

      const e2e::RunResult finished = sandbox.run();
      ASSERT_FALSE(finished.timedOut);
      EXPECT_EQ(finished.status, 0u) << finished.error;
      EXPECT_EQ(e2e::notifications::names(), kept);
    }
    EXPECT_TRUE(killed) << "every run of the round ended before its kill";
  }
}

}  // namespace
