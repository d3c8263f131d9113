// The benchmark's floor of registry calls, worked out by hand on small keys.
#include <gtest/gtest.h>

#include <functional>

#include "fake_registry.h"
#include "hivetrim/hivetrim.h"
#include "recording_registry.h"
#include "test_support.h"

namespace {

using fakes::FakeRegistry;

struct Trimmed {
  bench::TrimCalls calls;
  std::size_t left = 0;
};

Trimmed trim(FakeRegistry& fake) {
  const std::size_t before = fake.size();
  bench::RecordingRegistryApi recorder(fake);
  platform::Registry registry(recorder);
  support::FakeLogging logs;
  support::InlineRunner runner;  // the passes of the trim are known in advance
  hivetrim::ClearValues(logs.runLogger, hivetrim::TrimSettings{}, registry, runner);
  return {recorder.calls(before - fake.size()), fake.size()};
}

TEST(TrimFloor, CountsEveryPassOfAKeyOf700ByHand) {
  FakeRegistry fake;
  fake.addNumberedValues(700);
  const Trimmed trimmed = trim(fake);
  ASSERT_EQ(trimmed.left, 500u);
  // The count's query; 300 passes at windows 1000..701 that list 700 names
  // and run past them; one full pass of 700 that deletes 200; 200 passes at
  // windows 700..501 that list 500 names and run past them; 200 deletions.
  const std::uint64_t floor = 1 + 300 * (1 + 700 + 1) + (1 + 700) + 200 * (1 + 500 + 1) + 200;
  EXPECT_EQ(trimmed.calls.floor, floor);
  EXPECT_EQ(trimmed.calls.total(), floor);
  EXPECT_EQ(trimmed.calls.fullPasses, 1u);
  EXPECT_EQ(trimmed.calls.endOfListPasses, 500u);
}

TEST(TrimFloor, LeavesOutRepeatedEnumerationsAndFailedDeletions) {
  struct Case {
    const char* what;
    std::function<void(FakeRegistry&)> arrange;
    bool repeatsEnumerations;
    std::uint64_t failedDeletions;
  } cases[] = {
      {"a name longer than the key admits", [](FakeRegistry& key) { key.understateLongestName(7); }, true, 0},
      {"a deletion that fails once",
       [](FakeRegistry& key) { key.failDeletionOf(FakeRegistry::numberedName(650), platform::kErrorAccessDenied, 1); },
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRegistry fake;
    fake.addNumberedValues(2000);
    c.arrange(fake);
    const Trimmed trimmed = trim(fake);
    ASSERT_EQ(trimmed.left, 500u);
    EXPECT_EQ(trimmed.calls.moreData, fake.counts().moreData);
    EXPECT_EQ(trimmed.calls.moreData > 0, c.repeatsEnumerations);
    EXPECT_EQ(trimmed.calls.failedDeletion, c.failedDeletions);
    EXPECT_EQ(trimmed.calls.total() - trimmed.calls.floor, trimmed.calls.moreData + c.failedDeletions);
  }
}

}  // namespace
