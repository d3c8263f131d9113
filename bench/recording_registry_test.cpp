// The benchmark's floor of registry calls, worked out by hand on small keys.
#include <gtest/gtest.h>

#include <functional>

#include "fake_registry.h"
#include "hivetrim/hivetrim.h"
#include "recording_registry.h"
#include "test_support.h"

namespace {

using fakes::FakeRegistry;

constexpr std::uint64_t kKept = 500;  // the default count-values-to-skip-key

struct Trimmed {
  bench::TrimCalls calls;
  std::size_t left = 0;
};

Trimmed trim(FakeRegistry& fake) {
  const std::size_t before = fake.size();
  bench::RecordingRegistryApi recorder(fake, kKept);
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
  // The count's query; 300 passes at windows 1000..701 told by their query
  // alone; one full pass at 700 that lists the 200 names past the prefix
  // and deletes them; 200 passes at windows 700..501 told by their query;
  // 200 deletions.
  const std::uint64_t floor = 1 + 300 + (1 + 200) + 200 + 200;
  EXPECT_EQ(trimmed.calls.floor, floor);
  EXPECT_EQ(trimmed.calls.total(), floor);
  EXPECT_EQ(trimmed.calls.fullPasses, 1u);
  EXPECT_EQ(trimmed.calls.endOfListPasses, 500u);
}

// Listings made by hand from index 0, past the trim: reading the kept prefix
// is waste, and so is enumerating a key that the query showed below the
// window; enumerating past the end of a key that lost values since its query
// is not.
TEST(TrimFloor, APassNeedsOnlyTheNamesPastThePrefixAndNoneBelowTheWindow) {
  struct Case {
    const char* what;
    std::size_t values;
    std::size_t lostAfterQuery;
    std::uint32_t window;
    std::uint64_t floorOfListing;
    std::uint64_t endOfListPasses;
  } cases[] = {
      {"a key of 300 enumerated to its end", 300, 0, 1000, 1, 1},
      {"a key of 1000 that lost 2 since the query", 1000, 2, 1000, 1 + 498 + 1, 1},
      {"a key of 1200 read from its first name to the window", 1200, 0, 1000, 1 + 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRegistry fake;
    fake.addNumberedValues(c.values);
    bench::RecordingRegistryApi recorder(fake, kKept);
    platform::Registry registry(recorder);
    const auto opened =
        registry.openRegKey(platform::RegRoot::localMachine, hivetrim::kNotificationsKeyPath, platform::kKeyAllAccess);
    ASSERT_TRUE(opened.ok());
    const platform::RegHandle key = opened.value().get();
    std::uint32_t numValues = 0;
    std::uint32_t longest = 0;
    ASSERT_EQ(recorder.queryInfoKey(key, &numValues, &longest), 0u);  // the count
    ASSERT_EQ(recorder.queryInfoKey(key, &numValues, &longest), 0u);  // the listing
    for (std::size_t i = 0; i < c.lostAfterQuery; ++i) fake.removeValue(support::numberedName(c.values - 1 - i));
    std::uint64_t enumerations = 0;
    char16_t name[32];
    for (std::uint32_t index = 0; index < c.window; ++index) {
      std::uint32_t length = 32;
      ++enumerations;
      if (recorder.enumValue(key, index, name, &length) != 0) break;
    }
    const bench::TrimCalls calls = recorder.calls(0);
    EXPECT_EQ(calls.endOfListPasses, c.endOfListPasses);
    EXPECT_EQ(calls.floor, 1 + c.floorOfListing);
    EXPECT_EQ(calls.total(), 2 + enumerations);
  }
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
       [](FakeRegistry& key) { key.failDeletionOf(support::numberedName(650), platform::kErrorAccessDenied, 1); },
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
