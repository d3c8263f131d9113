/*
 * Checks that the in-memory registry behaves predictably enough for other tests to rely on: value
 * order, positions, injected failures, handle rights and call counters. Each test builds its own
 * fake, so counters and call numbers start from zero. Contents are set up directly on the fake,
 * which adds nothing to the call counts. Tests of the registry calls then open the key and pass
 * the resulting handle to each later call, checking both the returned codes and the fake's own
 * counts.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fake_registry.h"
#include "hivetrim/hivetrim.h"
#include "platform/registry.h"
#include "test_text.h"
#include "text/utf.h"

namespace {

using fakes::FakeRegistry;
using support::numberedName;

// The key that the fake holds, by the path that hivetrim opens.
std::u16string notificationsPath() { return *text::wtf8ToUtf16(hivetrim::kNotificationsKeyPath); }

std::vector<std::u16string> numberedNamesOf(std::initializer_list<std::uint64_t> numbers) {
  std::vector<std::u16string> names;
  for (std::uint64_t number : numbers) names.push_back(numberedName(number));
  return names;
}

TEST(FakeRegistry, KeepsInsertionOrderAcrossDeletionsAndReinsertions) {
  FakeRegistry fake;
  fake.addNumberedValues(6);
  EXPECT_TRUE(fake.removeValue(numberedName(1)));
  EXPECT_TRUE(fake.removeValue(numberedName(4)));
  fake.addValue(numberedName(1));  // a new value goes to the end
  // Removing 1 and 4 from 0 to 5 leaves 0, 2, 3, 5, and the new 1 follows 5 instead of taking its
  // old place. The comparison is of vectors, so it covers order as well as content.
  EXPECT_EQ(fake.names(), numberedNamesOf({0, 2, 3, 5, 1}));
  EXPECT_FALSE(fake.removeValue(numberedName(4)));
}

TEST(FakeRegistry, EnumeratesByPositionInAMillionValues) {
  FakeRegistry fake;
  fake.addNumberedValues(1'000'000);
  platform::RegHandle key = 0;
  const std::u16string path = notificationsPath();
  ASSERT_EQ(fake.openKey(platform::RegRoot::localMachine, path.c_str(), platform::kKeyAllAccess, &key), 0u);
  // Delete every other value from the front half, then check positions.
  for (std::uint64_t number = 0; number < 500'000; number += 2) {
    // Deletion goes by name, so the positions that shift after each one do not disturb the loop.
    ASSERT_EQ(fake.deleteValue(key, numberedName(number).c_str()), 0u);
  }
  char16_t buffer[32];
  for (std::uint32_t index : {0u, 1u, 249'999u, 250'000u, 749'999u}) {
    // The length is the buffer's capacity on the way in and the name's length on the way out, so
    // it has to be set again before each call.
    std::uint32_t length = 32;
    ASSERT_EQ(fake.enumValue(key, index, buffer, &length), 0u);
    // The 250,000 odd numbers below 500,000 come first: index 249,999 holds 499,999. From there
    // the untouched back half follows, moved down by 250,000 places: index 250,000 holds 500,000
    // and index 749,999 holds 999,999.
    const std::uint64_t expected = index < 250'000 ? 2 * index + 1 : index + 250'000;
    EXPECT_EQ(std::u16string(buffer, length), numberedName(expected)) << index;
  }
  std::uint32_t length = 32;
  // With 750,000 values left, the last index is 749,999, so this is the first one past the end.
  EXPECT_EQ(fake.enumValue(key, 750'000, buffer, &length), platform::kErrorNoMoreItems);
  std::uint32_t values = 0, longest = 0;
  ASSERT_EQ(fake.queryInfoKey(key, &values, &longest), 0u);
  EXPECT_EQ(values, 750'000u);
  EXPECT_EQ(longest, 16u);
}

TEST(FakeRegistry, InjectedFailuresHappenTheGivenNumberOfTimes) {
  FakeRegistry fake;
  fake.addNumberedValues(3);
  const std::u16string path = notificationsPath();
  platform::RegHandle key = 0;
  fake.failOpen(platform::kErrorAccessDenied, platform::kKeyAllAccess, 1);
  EXPECT_EQ(fake.openKey(platform::RegRoot::localMachine, path.c_str(), platform::kKeyAllAccess, &key),
            platform::kErrorAccessDenied);
  // The single injected failure is used up, so the same open with the same access now works.
  ASSERT_EQ(fake.openKey(platform::RegRoot::localMachine, path.c_str(), platform::kKeyAllAccess, &key), 0u);

  const std::u16string name = numberedName(1);
  fake.failDeletionOf(name, platform::kErrorAccessDenied, 2);
  EXPECT_EQ(fake.deleteValue(key, name.c_str()), platform::kErrorAccessDenied);
  EXPECT_EQ(fake.deleteValue(key, name.c_str()), platform::kErrorAccessDenied);
  EXPECT_EQ(fake.deleteValue(key, name.c_str()), 0u);
  // The third call really removed the value, so this failure comes from the missing name and not
  // from the injection.
  EXPECT_EQ(fake.deleteValue(key, name.c_str()), platform::kErrorFileNotFound);
  EXPECT_EQ(fake.counts().deletion, 4u);
  // Two injected failures and one missing name; the successful deletion counts only in the total
  // of four.
  EXPECT_EQ(fake.counts().failedDeletion, 3u);
}

TEST(FakeRegistry, AReadOnlyHandleCannotDeleteAndAClosedHandleIsCounted) {
  FakeRegistry fake;
  fake.addNumberedValues(2);
  const std::u16string path = notificationsPath();
  platform::RegHandle key = 0;
  ASSERT_EQ(fake.openKey(platform::RegRoot::localMachine, path.c_str(), platform::kKeyRead, &key), 0u);
  // The value exists, so the refusal is due to the handle's read access alone.
  EXPECT_EQ(fake.deleteValue(key, numberedName(0).c_str()), platform::kErrorAccessDenied);
  EXPECT_EQ(fake.closeKey(key), 0u);
  std::uint32_t values = 0, longest = 0;
  EXPECT_NE(fake.queryInfoKey(key, &values, &longest), 0u);
  EXPECT_EQ(fake.counts().useOfClosedHandle, 1u);
  EXPECT_EQ(fake.openHandles(), 0u);
}

TEST(FakeRegistry, ConcurrentDeletionsEachSucceedOnce) {
  FakeRegistry fake;
  fake.addNumberedValues(20'000);
  const std::u16string path = notificationsPath();
  platform::RegHandle key = 0;
  ASSERT_EQ(fake.openKey(platform::RegRoot::localMachine, path.c_str(), platform::kKeyAllAccess, &key), 0u);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (std::uint64_t number = 0; number < 20'000; ++number) {
        // The result is ignored because the threads race for the same names: of 80,000 calls,
        // 60,000 must fail.
        fake.deleteValue(key, numberedName(number).c_str());
      }
    });
  }
  // The threads use the fake and the key by reference, so they must end before the totals are read
  // and the locals go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(fake.size(), 0u);
  EXPECT_EQ(fake.counts().deletion - fake.counts().failedDeletion, 20'000u);
}

TEST(FakeRegistry, FailsTheChosenCallWhateverItsKindAndTellsWhichItWas) {
  FakeRegistry fake;
  fake.addNumberedValues(3);
  const std::u16string path = notificationsPath();
  platform::RegHandle key = 0;
  ASSERT_EQ(fake.openKey(platform::RegRoot::localMachine, path.c_str(), platform::kKeyAllAccess, &key), 0u);
  // Counting starts here, so the open before it does not count: the query is 1, the enumeration 2
  // and the next query 3.
  fake.failCallNumber(3, 1015);
  std::uint32_t values = 0, longest = 0;
  char16_t buffer[32];
  std::uint32_t length = 32;
  EXPECT_EQ(fake.queryInfoKey(key, &values, &longest), 0u);
  EXPECT_EQ(fake.enumValue(key, 0, buffer, &length), 0u);
  EXPECT_EQ(fake.failedCall(), std::nullopt);
  EXPECT_EQ(fake.queryInfoKey(key, &values, &longest), 1015u);
  ASSERT_TRUE(fake.failedCall());
  EXPECT_EQ(fake.failedCall()->kind, fakes::RegistryCall::query);
  EXPECT_EQ(fake.failedCall()->ordinalOnKey, 2u);            // the key's second query
  EXPECT_EQ(fake.queryInfoKey(key, &values, &longest), 0u);  // only that one call

  // A close that fails still releases its handle.
  fake.failCallNumber(1, 1015);
  EXPECT_EQ(fake.closeKey(key), 1015u);
  // The close replaces the query as the reported failed call.
  EXPECT_EQ(fake.failedCall()->kind, fakes::RegistryCall::close);
  EXPECT_EQ(fake.openHandles(), 0u);
  // One open, three queries, one enumeration and one close; failed calls count too.
  EXPECT_EQ(fake.totalCalls(), 6u);
}

TEST(FakeRegistry, CountsDeletionsAmongTheWatchedFirstValuesAtTheirMoment) {
  FakeRegistry fake;
  fake.addNumberedValues(5);
  const std::u16string path = notificationsPath();
  platform::RegHandle key = 0;
  ASSERT_EQ(fake.openKey(platform::RegRoot::localMachine, path.c_str(), platform::kKeyAllAccess, &key), 0u);
  fake.watchKeptPrefix(2);
  for (const std::uint64_t number : {3, 1, 4, 2}) {  // at positions 3, 1, then 2 and 1 of what is left
    ASSERT_EQ(fake.deleteValue(key, numberedName(number).c_str()), 0u);
  }
  // Value 1 goes while 0, 1, 2, 4 stand, and value 2 while 0, 2 stand, so both count. Judged by
  // the starting order, only value 1 would.
  EXPECT_EQ(fake.counts().deletionInKeptPrefix, 2u);
}

}  // namespace
