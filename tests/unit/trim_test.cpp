#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "hivetrim/hivetrim.h"
#include "test_support.h"

namespace {

using fakes::FakeRegistry;
using hivetrim::TrimSettings;
using logging::Level;
using testing::ElementsAre;
using testing::IsEmpty;

using support::InlineRunner;
using support::numberedNames;

// The listings the trim makes, seen through the fake's call hook: the
// enumerations of each. Only the loop queries and enumerates, and its first
// query is the count's.
class ListingWatch {
 public:
  // `alsoBefore` runs first at every call, as the fake's own hook would.
  explicit ListingWatch(FakeRegistry& key, std::function<void(fakes::RegistryCall)> alsoBefore = nullptr) : key_(key) {
    key.setBeforeCall([this, alsoBefore = std::move(alsoBefore)](fakes::RegistryCall call) {
      if (alsoBefore) alsoBefore(call);
      if (call == fakes::RegistryCall::query) enumerations_.push_back(0);
      if (call == fakes::RegistryCall::enumerate) ++enumerations_.back();
    });
  }
  ~ListingWatch() { key_.setBeforeCall(nullptr); }
  ListingWatch(const ListingWatch&) = delete;
  ListingWatch& operator=(const ListingWatch&) = delete;

  // Passes that ended with endOfList, the window being positive: those the
  // query told, and those that enumerated past the last value.
  std::uint64_t endOfListPasses() const {
    const auto atQuery = std::count(enumerations_.begin() + 1, enumerations_.end(), 0);
    return static_cast<std::uint64_t>(atQuery) + key_.counts().noMoreItems;
  }

 private:
  FakeRegistry& key_;
  std::vector<std::uint64_t> enumerations_;
};

// The trim on a key of its own, logging from debug up.
class TrimTest : public testing::Test, protected support::FakeLogging {
 protected:
  TrimTest() : FakeLogging(Level::debug) {}

  // The exit status when the call ended the process, nothing when it returned.
  std::optional<int> clearValues(const TrimSettings& settings, hivetrim::TaskRunner& runner) {
    return support::exitStatusOf([&] { hivetrim::ClearValues(runLogger, settings, registry, runner); });
  }

  std::optional<int> clearValuesOnPool(const TrimSettings& settings = {}) {
    hivetrim::ThreadPool pool(4, 16);
    return clearValues(settings, pool);
  }

  std::optional<std::string> lastFatal() const {
    const auto fatal = messagesAt(Level::fatal);
    if (fatal.empty()) return std::nullopt;
    return fatal.back();
  }

  FakeRegistry fake;
  platform::Registry registry{fake};
};

TEST_F(TrimTest, KeepsExactlyTheFirstValuesWithTheDefaults) {
  for (const std::size_t values : {0, 300, 500, 501, 700, 1000, 100'000}) {
    SCOPED_TRACE(testing::Message() << values << " values");
    FakeRegistry key;
    key.addNumberedValues(values);
    platform::Registry layer(key);
    const ListingWatch listings(key);
    hivetrim::ThreadPool pool(4, 16);
    hivetrim::ClearValues(runLogger, TrimSettings{}, layer, pool);

    EXPECT_EQ(key.names(), numberedNames(std::min<std::size_t>(values, 500)));
    // One pass ends with endOfList at each window from 1000 down to 501.
    EXPECT_EQ(listings.endOfListPasses(), 500u);
    EXPECT_EQ(key.counts().useOfClosedHandle, 0u);
    EXPECT_EQ(key.openHandles(), 0u);
    if (values <= 500) {
      EXPECT_EQ(key.counts().enumerate, 0u);  // a key below every window is told by the queries alone
      EXPECT_EQ(key.counts().deletion, 0u);
    } else {
      EXPECT_GE(key.counts().deletion, values - 500);
    }
  }
}

TEST_F(TrimTest, AnnouncesItsSettingsAndTheCountBeforeCleaning) {
  fake.addNumberedValues(1234);
  InlineRunner runner(&fake);
  EXPECT_EQ(clearValues({}, runner), std::nullopt);
  const auto records = recorder.records();
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records[0].message, "number of values to read in one iteration: 1000");
  EXPECT_EQ(records[1].message, "number of values to skip deletion: 500");
  EXPECT_EQ(records[2].message, "number of values to delete in one chunk: 100");
  EXPECT_EQ(records[3].message, "Notifications key count before cleaning: 1234");
  EXPECT_EQ(records[3].level, Level::info);
  EXPECT_EQ(records[3].fields, (logging::Fields{{"event", "main"}}));
  EXPECT_THAT(recorder.messagesAt(Level::info), ElementsAre("Notifications key count before cleaning: 1234"));
}

TEST_F(TrimTest, CutsEachFullWindowIntoChunksAndCountsThemAsHandled) {
  fake.addNumberedValues(1000);
  InlineRunner runner(&fake);
  EXPECT_EQ(clearValues({1000, 500, 150}, runner), std::nullopt);
  EXPECT_THAT(runner.deletionsPerTask, ElementsAre(150, 150, 150, 50));
  std::vector<std::string> progress;
  for (const std::string& message : recorder.messagesAt(Level::debug)) {
    if (message.find("handled") != std::string::npos) progress.push_back(message);
  }
  EXPECT_THAT(progress, ElementsAre("150 values of 1000 handled", "300 values of 1000 handled",
                                    "450 values of 1000 handled", "500 values of 1000 handled"));
  EXPECT_EQ(fake.names(), numberedNames(500));
  // The one full pass reads the 500 positions past the prefix and no other.
  EXPECT_EQ(fake.counts().enumerate, 500u);
}

TEST_F(TrimTest, ShrinksTheWindowUntilItFitsAKeyOf700) {
  fake.addNumberedValues(700);
  InlineRunner runner(&fake);
  EXPECT_EQ(clearValues({}, runner), std::nullopt);
  EXPECT_THAT(runner.deletionsPerTask, ElementsAre(100, 100));
  std::vector<std::string> progress;
  for (const std::string& message : recorder.messagesAt(Level::debug)) {
    if (message.find("handled") != std::string::npos) progress.push_back(message);
  }
  EXPECT_THAT(progress, ElementsAre("100 values of 700 handled", "200 values of 700 handled"));
  // 300 passes end with endOfList above 700 and 200 more below it, each at
  // its query; the one pass at 700 lists the 200 names past the prefix.
  EXPECT_EQ(fake.counts().query, 1u + 300u + 1u + 200u);
  EXPECT_EQ(fake.counts().enumerate, 200u);
  EXPECT_EQ(fake.counts().noMoreItems, 0u);
}

// The window the k-th pass lists, after k - 1 passes that ended with
// endOfList at their query, is 1001 - k: a key brought to that size just
// before the pass is listed in full, one value fewer ends the pass with
// endOfList, one more is cut at the window. Chunks of 1000 make each pass
// that dispatches one task.
TEST_F(TrimTest, EachPassThatEndsAtItsQueryShrinksTheWindowByOne) {
  struct Case {
    std::int64_t pass;
    std::int64_t fromWindow;  // the key's size before that pass, against its window
    std::vector<std::uint64_t> deletionsPerPass;
  } cases[] = {
      {1, 0, {500}},       // the first pass, at window 1000, lists 1000 names
      {1, -1, {499}},      // ends with endOfList; the second lists 999
      {1, 1, {500, 1}},    // lists 1000 of 1001; the value behind goes at window 501
      {2, 0, {499}},       // window 999
      {2, -1, {498}},      // ends with endOfList; the third lists 998
      {300, 0, {201}},     // window 701
      {300, -1, {200}},    // ends with endOfList; the 301st lists 700
      {300, 1, {201, 1}},  // lists 701 of 702
      {500, 0, {1}},       // the last pass that can end with endOfList, at window 501
      {500, -1, {}},       // ends the trim
      {500, 1, {1, 1}},    // lists 501 of 502, then 501 of 501
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pass " << c.pass << ", " << c.fromWindow << " against its window");
    FakeRegistry key;
    key.addNumberedValues(300);
    const auto size = static_cast<std::size_t>(1001 - c.pass + c.fromWindow);
    std::int64_t queries = 0;
    key.setBeforeCall([&](fakes::RegistryCall call) {
      // The count's query comes first; the pass's is query pass + 1.
      if (call == fakes::RegistryCall::query && ++queries == c.pass + 1) key.addNumberedValues(size - 300, 300);
    });
    platform::Registry layer(key);
    InlineRunner runner(&key);
    hivetrim::ClearValues(runLogger, {1000, 500, 1000}, layer, runner);
    EXPECT_EQ(runner.deletionsPerTask, c.deletionsPerPass);
    EXPECT_EQ(key.names(), numberedNames(std::min<std::size_t>(size, 500)));
  }
}

TEST_F(TrimTest, AKeyThatShrinksBetweenTheQueryAndTheEnumerationEndsThePassWithEndOfList) {
  fake.addNumberedValues(1000);
  bool removed = false;
  const ListingWatch listings(fake, [&](fakes::RegistryCall call) {
    if (call == fakes::RegistryCall::enumerate && !std::exchange(removed, true)) {
      fake.removeValue(support::numberedName(999));
    }
  });
  InlineRunner runner(&fake);
  EXPECT_EQ(clearValues({1000, 500, 1000}, runner), std::nullopt);
  // The first pass found 999 of the window of 1000, so the second lists 999.
  EXPECT_THAT(runner.deletionsPerTask, ElementsAre(499));
  EXPECT_EQ(listings.endOfListPasses(), 500u);
  EXPECT_EQ(fake.counts().noMoreItems, 1u);
  EXPECT_EQ(fake.names(), numberedNames(500));
}

TEST_F(TrimTest, AWindowEqualToThePrefixDeletesNothing) {
  for (const std::size_t values : {1000, 500, 300}) {
    SCOPED_TRACE(testing::Message() << values << " values");
    FakeRegistry key;
    key.addNumberedValues(values);
    platform::Registry layer(key);
    InlineRunner runner(&key);
    hivetrim::ClearValues(runLogger, {500, 500, 100}, layer, runner);
    EXPECT_EQ(key.counts().deletion, 0u);
    EXPECT_EQ(key.counts().query, 2u);  // the count, and the one listing
    EXPECT_EQ(key.size(), values);
  }
}

TEST_F(TrimTest, AnEmptyPrefixAndWindowDeleteEverything) {
  fake.addNumberedValues(1000);
  EXPECT_EQ(clearValuesOnPool({0, 0, 100}), std::nullopt);
  EXPECT_EQ(fake.size(), 0u);
  EXPECT_EQ(fake.counts().noMoreItems, fake.counts().query - 1);  // every listing is unlimited

  FakeRegistry empty;
  platform::Registry layer(empty);
  InlineRunner runner(&empty);
  hivetrim::ClearValues(runLogger, {0, 0, 100}, layer, runner);
  EXPECT_EQ(empty.counts().query, 2u);  // one pass, which ends at once
}

TEST_F(TrimTest, AFailedDeletionEndsOnlyItsChunk) {
  fake.addNumberedValues(1000);
  fake.failDeletionOf(support::numberedName(501), platform::kErrorAccessDenied, 1);
  InlineRunner runner(&fake);
  EXPECT_EQ(clearValues({}, runner), std::nullopt);
  EXPECT_EQ(runner.deletionsPerTask.front(), 2u);  // one deleted, the second failed, the rest untried
  const auto records = recorder.records();
  const auto failure = std::find_if(records.begin(), records.end(), [](const logging::Record& record) {
    return record.message == "Notifications value can't be deleted: Access is denied.";
  });
  ASSERT_NE(failure, records.end());
  EXPECT_EQ(failure->level, Level::debug);
  EXPECT_TRUE(failure->fields.empty());  // logged on the base logger
  EXPECT_EQ(fake.names(), numberedNames(500));
}

TEST_F(TrimTest, ARegistryFailureEndsTheProcessWithItsFatalRecord) {
  struct Case {
    const char* what;
    std::function<void(FakeRegistry&)> inject;
    const char* message;
  } cases[] = {
      {"open", [](FakeRegistry& key) { key.failOpen(platform::kErrorAccessDenied, platform::kKeyAllAccess); },
       "Notifications key can't be opened: Access is denied."},
      {"missing key", [](FakeRegistry& key) { key.setKeyExists(false); },
       "Notifications key can't be opened: The system cannot find the file specified."},
      {"query", [](FakeRegistry& key) { key.failQuery(1009); },
       "Notifications key's properties can't be readd: fake system message #1009"},
      {"query of a listing", [](FakeRegistry& key) { key.failQuery(1009, FakeRegistry::kAlways, 3); },
       "Notifications keys can't be readd: fake system message #1009"},
      {"enumeration", [](FakeRegistry& key) { key.failEnumerationAt(507, 1015); },
       "Notifications keys can't be readd: fake system message #1015"},
      {"late enumeration", [](FakeRegistry& key) { key.failEnumerationAt(600, 1015, 1); },
       "Notifications keys can't be readd: fake system message #1015"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRegistry key;
    key.addNumberedValues(5000);
    c.inject(key);
    platform::Registry layer(key);
    support::FakeLogging logs;
    hivetrim::ThreadPool pool(4, 16);
    EXPECT_EQ(support::exitStatusOf([&] { hivetrim::ClearValues(logs.runLogger, {}, layer, pool); }), 1);
    EXPECT_EQ(logs.onlyFatal(), c.message);
    EXPECT_EQ(logs.recorder.records().back().fields, (logging::Fields{{"event", "main"}}));
    EXPECT_EQ(key.openHandles(), 0u);  // the fatal record unwinds here, and the key closes itself
    const auto names = key.names();
    ASSERT_GE(names.size(), 500u);
    EXPECT_EQ(std::vector<std::u16string>(names.begin(), names.begin() + 500), numberedNames(500));
  }
}

TEST_F(TrimTest, APoolThatCanStartFewOrNoThreadsStillTrimsExactly) {
  for (const std::size_t threadsAllowed : {0, 1}) {
    SCOPED_TRACE(testing::Message() << threadsAllowed << " threads allowed");
    FakeRegistry key;
    key.addNumberedValues(3000);
    platform::Registry layer(key);
    hivetrim::ThreadPool pool(4, 16, support::threadStarterRefusingAfter(threadsAllowed));
    hivetrim::ClearValues(runLogger, TrimSettings{}, layer, pool);
    EXPECT_EQ(key.names(), numberedNames(500));
    EXPECT_EQ(key.openHandles(), 0u);
    EXPECT_EQ(pool.threadsStarted(), threadsAllowed);
  }
}

TEST_F(TrimTest, ADeletionWorkerThatRunsOutOfMemoryEndsLikeAFailedDeletion) {
  fake.addNumberedValues(3000);
  std::atomic<int> thrown{0};
  fake.setBeforeCall([&](fakes::RegistryCall call) {
    if (call == fakes::RegistryCall::deletion && thrown.fetch_add(1) < 3) throw std::bad_alloc();
  });
  EXPECT_EQ(clearValuesOnPool(), std::nullopt);
  EXPECT_EQ(fake.names(), numberedNames(500));
  EXPECT_EQ(fake.openHandles(), 0u);
}

TEST_F(TrimTest, NamesLongerThanTheKeyAdmitsAreStillListed) {
  fake.addNumberedValues(2000);
  fake.understateLongestName(3);
  EXPECT_EQ(clearValuesOnPool(), std::nullopt);
  EXPECT_EQ(fake.names(), numberedNames(500));
  EXPECT_GT(fake.counts().moreData, 0u);
}

TEST(TrimSettingsProblem, RefusesSettingsOutsideTheLimitsInOrder) {
  using hivetrim::SettingProblem;
  const SettingProblem noChunk{"count-values-in-chunks", 0, "must be at least 1"};
  struct Case {
    TrimSettings settings;
    std::optional<SettingProblem> problem;
  } cases[] = {
      {{1000, 500, 100}, std::nullopt},
      {{0, 0, 1}, std::nullopt},
      {{500, 500, 1}, std::nullopt},
      {{1000, 500, 0}, noChunk},
      {{1000, 500, -5}, SettingProblem{"count-values-in-chunks", -5, "must be at least 1"}},
      {{1000, -1, 100}, SettingProblem{"count-values-to-skip-key", -1, "must not be negative"}},
      {{499, 500, 100},
       SettingProblem{"count-values-to-read", 499, "must not be less than count-values-to-skip-key",
                      "count-values-to-skip-key"}},
      {{-10, -1, 0}, noChunk},
      {{-10, -1, 1}, SettingProblem{"count-values-to-skip-key", -1, "must not be negative"}},
  };
  for (const Case& c : cases) EXPECT_EQ(hivetrim::trimSettingsProblem(c.settings), c.problem);
}

TEST_F(TrimTest, GetKeysLogsTheCountOrEndsTheProcess) {
  fake.addNumberedValues(42);
  hivetrim::GetKeys(runLogger, registry);
  EXPECT_THAT(recorder.messagesAt(Level::info), ElementsAre("Notifications key count: 42"));
  EXPECT_EQ(fake.openHandles(), 0u);

  fake.failQuery(5);
  EXPECT_EQ(support::exitStatusOf([&] { hivetrim::GetKeys(runLogger, registry); }), 1);
  EXPECT_EQ(lastFatal(), "Notifications key's properties can't be readd: Access is denied.");
  EXPECT_EQ(fake.openHandles(), 0u);

  fake.setKeyExists(false);
  EXPECT_EQ(support::exitStatusOf([&] { hivetrim::GetKeys(runLogger, registry); }), 1);
  EXPECT_EQ(lastFatal(), "Notifications key can't be opened: The system cannot find the file specified.");
  EXPECT_THAT(recorder.messagesAt(Level::info), ElementsAre("Notifications key count: 42"));
}

}  // namespace
