// The trim and the whole run under registry faults: every call failing in
// turn, deletions that fail for a while or for good, awkward value names, and
// another program writing the key while it is trimmed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "hivetrim/hivetrim.h"
#include "run_flow.h"
#include "test_support.h"
#include "version.h"

namespace {

using fakes::FailedCall;
using fakes::FakeRegistry;
using fakes::RegistryCall;
using hivetrim::TrimSettings;
using logging::Level;
using support::FakeLogging;
using support::numberedName;
using support::numberedNames;
using testing::ElementsAre;

// ERROR_REGISTRY_CORRUPT: tested by no code, so no path treats it specially.
constexpr std::uint32_t kInjectedCode = 1015;
const std::string kInjectedText = "fake system message #1015";

std::vector<std::u16string> firstOf(const std::vector<std::u16string>& names, std::size_t count) {
  return {names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min(count, names.size()))};
}

// The fatal message a failure of `call` must end the run with; nothing for
// the failures a run goes on after.
std::optional<std::string> fatalFor(const FailedCall& call) {
  switch (call.kind) {
    case RegistryCall::open:
      return "Notifications key can't be opened: " + kInjectedText;
    case RegistryCall::query:
      // The first query of a key reads its count; each later one starts a listing.
      if (call.ordinalOnKey == 1) return "Notifications key's properties can't be readd: " + kInjectedText;
      return "Notifications keys can't be readd: " + kInjectedText;
    case RegistryCall::enumerate:
      return "Notifications keys can't be readd: " + kInjectedText;
    case RegistryCall::deletion:
    case RegistryCall::close:
      return std::nullopt;
  }
  return std::nullopt;
}

using support::InlineRunner;

// The exit status when the call ended the process, nothing when it returned.
std::optional<int> clearValues(FakeRegistry& key, const TrimSettings& settings, hivetrim::TaskRunner& runner,
                               FakeLogging& logs) {
  platform::Registry layer(key);
  return support::exitStatusOf([&] { hivetrim::ClearValues(logs.runLogger, settings, layer, runner); });
}

std::optional<int> clearValuesOnPool(FakeRegistry& key, const TrimSettings& settings, FakeLogging& logs) {
  hivetrim::ThreadPool pool(4, 16);
  return clearValues(key, settings, pool, logs);
}

// The fatal message of a trim left with `count` values it cannot delete.
std::string stuckMessage(std::size_t count) {
  return "Notifications key can't be trimmed: " + std::to_string(count) + (count == 1 ? " value" : " values") +
         " can't be deleted";
}

// What every run of the trim must show, whatever failed: the fatal record
// that belongs to the failure, the kept values intact, no call on a closed
// handle and no handle left open (a fatal record unwinds here, so the key
// closes itself), and after a returned trim the values a trim without faults
// leaves.
void expectTrimOutcome(const FakeRegistry& key, std::optional<int> status, const FakeLogging& logs,
                       const std::optional<std::string>& expectedFatal, const std::vector<std::u16string>& kept,
                       const std::vector<std::u16string>& left) {
  EXPECT_EQ(logs.onlyFatal(), expectedFatal);
  EXPECT_EQ(status, expectedFatal ? std::optional<int>(1) : std::nullopt);
  const std::vector<std::u16string> names = key.names();
  EXPECT_EQ(firstOf(names, kept.size()), kept);
  EXPECT_EQ(key.counts().useOfClosedHandle, 0u);
  EXPECT_EQ(key.openHandles(), 0u);
  if (!status) {
    EXPECT_EQ(names, left);
  }
}

void expectTrimOutcome(const FakeRegistry& key, std::optional<int> status, const FakeLogging& logs,
                       const std::optional<std::string>& expectedFatal, const std::vector<std::u16string>& kept) {
  expectTrimOutcome(key, status, logs, expectedFatal, kept, kept);
}

struct SweepCase {
  const char* what;
  std::uint64_t values;
  TrimSettings settings;
  std::uint64_t left;  // values a trim without faults leaves
};

// Small windows and chunks keep a whole run to a few hundred passes, so that
// every one of its calls can fail in turn; the prefix of 0 deletes everything.
const SweepCase kSweeps[] = {
    {"400 values, window 30, prefix 20, chunks of 4", 400, {30, 20, 4}, 20},
    {"300 values, window 12, prefix 5, chunks of 1", 300, {12, 5, 1}, 5},
    {"200 values, a window equal to the prefix deletes nothing", 200, {40, 40, 3}, 200},
    {"30 values, fewer than a window equal to the prefix", 30, {40, 40, 3}, 30},
    {"150 values, no prefix and no window", 150, {0, 0, 7}, 0},
    {"1,200 values, defaults", 1200, {}, 500},
};

TEST(RegistryFaultSweep, EveryCallOfTheTrimFailingInTurn) {
  std::uint64_t faultsInjected = 0;
  std::set<RegistryCall> kindsFailed;
  for (const SweepCase& sweep : kSweeps) {
    SCOPED_TRACE(sweep.what);
    const std::vector<std::u16string> kept = numberedNames(
        std::min<std::uint64_t>(sweep.values, static_cast<std::uint64_t>(sweep.settings.countValuesToSkipKey)));
    const std::vector<std::u16string> left = numberedNames(sweep.left);
    // Every call of the run fails in turn (some 2,900 with the defaults).
    for (std::uint64_t k = 1;; ++k) {
      FakeRegistry key;
      key.addNumberedValues(sweep.values);
      key.failCallNumber(k, kInjectedCode);
      FakeLogging logs;
      InlineRunner runner;
      const std::optional<int> status = clearValues(key, sweep.settings, runner, logs);
      const std::optional<FailedCall> failed = key.failedCall();
      if (!failed) {
        // Past the last call: a run without a fault.
        expectTrimOutcome(key, status, logs, std::nullopt, kept, left);
        break;
      }
      SCOPED_TRACE(testing::Message() << "call " << k << " (" << fakes::nameOf(failed->kind) << ") failed");
      ++faultsInjected;
      kindsFailed.insert(failed->kind);
      const std::optional<std::string> expectedFatal = fatalFor(*failed);
      expectTrimOutcome(key, status, logs, expectedFatal, kept, left);
      // On one thread, nothing but the key's close, as the fatal record
      // unwinds the stack, may follow a fatal failure.
      if (expectedFatal) {
        const std::uint64_t closes = failed->kind == RegistryCall::open ? 0 : 1;
        EXPECT_EQ(key.totalCalls(), k + closes);
        EXPECT_EQ(key.counts().close, closes);
      }
      if (HasFailure()) return;  // one broken call is enough to look at
    }
  }
  EXPECT_EQ(kindsFailed, (std::set<RegistryCall>{RegistryCall::open, RegistryCall::query, RegistryCall::enumerate,
                                                 RegistryCall::deletion, RegistryCall::close}));
  std::cout << "[ faults   ] " << faultsInjected << " registry faults injected into the trim\n";
  RecordProperty("faults_injected", static_cast<int>(faultsInjected));
}

TEST(RegistryFaultSweep, EveryCallOfTheTrimFailingInTurnWithConcurrentWorkers) {
  // With the deletion workers on pool threads the k-th call differs from run
  // to run, so the outcome is judged by the call that did fail.
  std::uint64_t faultsInjected = 0;
  const TrimSettings settings{30, 20, 4};
  const std::vector<std::u16string> kept = numberedNames(20);
  for (std::uint64_t k = 1;; k += 3) {
    FakeRegistry key;
    key.addNumberedValues(300);
    key.failCallNumber(k, kInjectedCode);
    FakeLogging logs;
    const std::optional<int> status = clearValuesOnPool(key, settings, logs);
    const std::optional<FailedCall> failed = key.failedCall();
    if (!failed) {
      expectTrimOutcome(key, status, logs, std::nullopt, kept);
      break;
    }
    SCOPED_TRACE(testing::Message() << "call " << k << " (" << fakes::nameOf(failed->kind) << ") failed");
    ++faultsInjected;
    expectTrimOutcome(key, status, logs, fatalFor(*failed), kept);
    if (HasFailure()) return;
  }
  std::cout << "[ faults   ] " << faultsInjected << " registry faults injected into the trim on a pool\n";
  RecordProperty("faults_injected", static_cast<int>(faultsInjected));
}

// One run of the program over a key of 200 values with small windows, in
// which `arm` chooses the call to fail.
struct FaultyRun : support::FakeProgram {
  explicit FaultyRun(const std::function<void(FakeRegistry&)>& arm) {
    fake.addNumberedValues(200);
    arm(fake);
    env.arguments_ = {"hivetrim.exe", "-count-values-to-read=30", "-count-values-to-skip-key=20",
                      "-count-values-in-chunks=4"};
    status = run();
  }

  // The outcome the failed call, if any, must have led to.
  void expectOutcome() const {
    const std::optional<FailedCall> failed = fake.failedCall();
    const std::optional<std::string> expectedFatal = failed ? fatalFor(*failed) : std::nullopt;
    SCOPED_TRACE(testing::Message() << "failed call: " << (failed ? fakes::nameOf(failed->kind) : "none"));
    EXPECT_EQ(status, expectedFatal ? 1 : 0);
    EXPECT_EQ(console.output(), "hivetrim v" HIVETRIM_VERSION "\n");
    EXPECT_EQ(messagesAt(Level::fatal),
              expectedFatal ? std::vector<std::string>{*expectedFatal} : std::vector<std::string>{});
    const std::vector<std::string> info = messagesAt(Level::info);
    const std::vector<std::u16string> kept = numberedNames(20);
    if (!expectedFatal) {
      EXPECT_THAT(info, ElementsAre("Notifications key count before cleaning: 200", "Notifications key count: 20"));
      EXPECT_EQ(fake.names(), kept);
    } else {
      EXPECT_LE(info.size(), 1u);  // never the count after cleaning
      EXPECT_EQ(firstOf(fake.names(), 20), kept);
    }
    EXPECT_EQ(fake.counts().useOfClosedHandle, 0u);
    EXPECT_EQ(fake.openHandles(), 0u);
    EXPECT_EQ(fileSystem.misusedHandles(), 0);
  }

  int status = -1;
};

// Checks the run's outcome, then lets it go: no handle of its log file may
// stay open then, after a fatal record too. Says whether a call failed.
bool expectOutcomeAndNothingLeftOpen(std::unique_ptr<FaultyRun> run,
                                     const std::function<bool(const FakeRegistry&)>& note) {
  run->expectOutcome();
  const bool failed = note(run->fake);
  EXPECT_EQ(support::handlesOpenOnceGone(std::move(run)), 0u);
  return failed;
}

TEST(RegistryFaultSweep, EveryCallOfTheRunFailingInTurn) {
  std::uint64_t faultsInjected = 0;
  std::set<std::pair<RegistryCall, std::uint64_t>> stepsFailed;
  const auto note = [&](const FakeRegistry& fake) {
    const std::optional<FailedCall> failed = fake.failedCall();
    if (!failed) return false;
    ++faultsInjected;
    // Opens and queries are steps of their own by their place; the others not.
    const bool placeMatters = failed->kind == RegistryCall::open || failed->kind == RegistryCall::query;
    stepsFailed.insert({failed->kind, placeMatters ? std::min<std::uint64_t>(failed->ordinalOnKey, 2) : 1});
    return true;
  };
  // Counted from the start. The deletion workers make the number of calls
  // vary from run to run, so the calls at the end are counted from the trim's close.
  for (std::uint64_t k = 1;; ++k) {
    SCOPED_TRACE(testing::Message() << "call " << k);
    const auto arm = [k](FakeRegistry& fake) { fake.failCallNumber(k, kInjectedCode); };
    const bool failed = expectOutcomeAndNothingLeftOpen(std::make_unique<FaultyRun>(arm), note);
    if (HasFailure() || !failed) break;
  }
  // The trim's close, then the count's open, query and close.
  for (std::uint64_t k = 1; k <= 5 && !HasFailure(); ++k) {
    SCOPED_TRACE(testing::Message() << "call " << k << " from the trim's close");
    const auto arm = [k](FakeRegistry& fake) {
      auto armed = std::make_shared<std::atomic<bool>>(false);
      fake.setBeforeCall([&fake, k, armed](RegistryCall kind) {
        if (kind == RegistryCall::close && !armed->exchange(true)) fake.failCallNumber(k, kInjectedCode);
      });
    };
    EXPECT_EQ(expectOutcomeAndNothingLeftOpen(std::make_unique<FaultyRun>(arm), note), k <= 4);
  }
  // Every step was reached: both opens, the queries that count and those that
  // list, enumeration, deletion and both closes.
  EXPECT_EQ(stepsFailed, (std::set<std::pair<RegistryCall, std::uint64_t>>{{RegistryCall::open, 1},
                                                                           {RegistryCall::open, 2},
                                                                           {RegistryCall::query, 1},
                                                                           {RegistryCall::query, 2},
                                                                           {RegistryCall::enumerate, 1},
                                                                           {RegistryCall::deletion, 1},
                                                                           {RegistryCall::close, 1}}));
  std::cout << "[ faults   ] " << faultsInjected << " registry faults injected into the run\n";
  RecordProperty("faults_injected", static_cast<int>(faultsInjected));
}

constexpr int kForGood = FakeRegistry::kAlways;

struct DeletionFailure {
  std::uint64_t value;  // the numbered value whose deletion fails
  int times;            // or kForGood
};

struct DeletionFailureCase {
  const char* what;
  std::uint64_t values;
  TrimSettings settings;
  std::vector<DeletionFailure> failures;
};

// Deletions that fail a time or two: later passes list the values again, so
// the trim ends as if nothing had failed.
const DeletionFailureCase kPassingFailures[] = {
    {"defaults, at the first value past the prefix, in mid-chunk, at a chunk's end and at the last value",
     1200,
     {},
     {{500, 1}, {501, 2}, {650, 1}, {999, 2}, {1199, 1}}},
    {"defaults, every value of one chunk once",
     1200,
     {},
     [] {
       std::vector<DeletionFailure> failures;
       for (std::uint64_t value = 600; value < 700; ++value) failures.push_back({value, 1});
       return failures;
     }()},
    {"small windows, at the front of the first chunks and at the end",
     400,
     {30, 20, 4},
     {{20, 2}, {21, 2}, {24, 1}, {28, 2}, {399, 2}}},
    {"no prefix, chunks of one", 120, {0, 0, 1}, {{0, 2}, {1, 1}, {119, 2}}},
    {"defaults, the last of 3,000 values twice", 3000, {}, {{2999, 2}}},
};

TEST(DeletionFaults, DeletionsThatFailForAWhileAreRetriedUntilOnlyThePrefixIsLeft) {
  for (const DeletionFailureCase& c : kPassingFailures) {
    for (const bool onPool : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (onPool ? ", on a pool" : ", on one thread"));
      FakeRegistry key;
      key.addNumberedValues(c.values);
      for (const DeletionFailure& failure : c.failures) {
        key.failDeletionOf(numberedName(failure.value), platform::kErrorAccessDenied, failure.times);
      }
      FakeLogging logs;
      InlineRunner inlineRunner;
      const std::optional<int> status =
          onPool ? clearValuesOnPool(key, c.settings, logs) : clearValues(key, c.settings, inlineRunner, logs);
      expectTrimOutcome(key, status, logs, std::nullopt,
                        numberedNames(static_cast<std::uint64_t>(c.settings.countValuesToSkipKey)));
    }
  }
}

// Values that can never be deleted, each behind the last value that can.
const DeletionFailureCase kStuckAtTheEnd[] = {
    {"defaults, the last five values",
     1200,
     {},
     {{1195, kForGood}, {1196, kForGood}, {1197, kForGood}, {1198, kForGood}, {1199, kForGood}}},
    {"small windows, the last two values", 400, {30, 20, 4}, {{398, kForGood}, {399, kForGood}}},
    {"defaults, a key with just one value more than the prefix", 501, {}, {{500, kForGood}}},
    {"defaults, the last of 3,000 values", 3000, {}, {{2999, kForGood}}},
};

// Values that can never be deleted, scattered among values that can: the
// trim must delete every one of the others before it gives up.
const DeletionFailureCase kStuckAmongOthers[] = {
    {"defaults, one value at the front of each of five chunks",
     1200,
     {},
     {{600, kForGood}, {700, kForGood}, {800, kForGood}, {900, kForGood}, {1000, kForGood}}},
    {"defaults, the first value past the prefix", 1200, {}, {{500, kForGood}}},
    {"small windows, two values side by side at the front of a chunk",
     400,
     {30, 20, 4},
     {{24, kForGood}, {25, kForGood}}},
};

// Values numbered from `first` on, `step` apart, `count` of them, that can never be deleted.
std::vector<DeletionFailure> foreverFrom(std::uint64_t first, std::uint64_t count, std::uint64_t step = 1) {
  std::vector<DeletionFailure> failures;
  for (std::uint64_t i = 0; i < count; ++i) failures.push_back({first + i * step, kForGood});
  return failures;
}

// More values that can never be deleted than one listing past the prefix
// shows (window - skip): the message counts them all, from the key.
const DeletionFailureCase kStuckPastTheWindow[] = {
    {"defaults, one value", 1200, {}, foreverFrom(1199, 1)},
    {"defaults, 600 values", 1100, {}, foreverFrom(500, 600)},
    {"defaults, 600 values, the first 200 of them between values that can be deleted",
     1300,
     {},
     [] {
       std::vector<DeletionFailure> failures = foreverFrom(501, 200, 2);
       for (const DeletionFailure& failure : foreverFrom(900, 400)) failures.push_back(failure);
       return failures;
     }()},
    {"defaults, 1,500 values, more than the window", 2000, {}, foreverFrom(500, 1500)},
    {"small windows, 45 values, more than the window", 65, {30, 20, 4}, foreverFrom(20, 45)},
};

void expectStuckValuesEndTheRun(const DeletionFailureCase& c, bool onPool) {
  SCOPED_TRACE(testing::Message() << c.what << (onPool ? ", on a pool" : ", on one thread"));
  FakeRegistry key;
  key.addNumberedValues(c.values);
  const auto skip = static_cast<std::uint64_t>(c.settings.countValuesToSkipKey);
  std::vector<std::u16string> left = numberedNames(skip);
  for (const DeletionFailure& failure : c.failures) {
    key.failDeletionOf(numberedName(failure.value), platform::kErrorAccessDenied, failure.times);
    left.push_back(numberedName(failure.value));
  }
  FakeLogging logs;
  InlineRunner inlineRunner;
  const std::optional<int> status =
      onPool ? clearValuesOnPool(key, c.settings, logs) : clearValues(key, c.settings, inlineRunner, logs);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(logs.onlyFatal(), stuckMessage(c.failures.size()));
  EXPECT_EQ(key.names(), left);
  EXPECT_EQ(key.counts().useOfClosedHandle, 0u);
  EXPECT_EQ(key.openHandles(), 0u);
}

TEST(DeletionFaults, ValuesThatCanNeverBeDeletedEndTheRunOnceTheRestIsGone) {
  for (const DeletionFailureCase& c : kStuckAtTheEnd) {
    for (const bool onPool : {false, true}) expectStuckValuesEndTheRun(c, onPool);
  }
}

TEST(DeletionFaults, TheRunCountsEveryValueThatCanNeverBeDeletedNotOneListingsWorth) {
  for (const DeletionFailureCase& c : kStuckPastTheWindow) {
    for (const bool onPool : {false, true}) expectStuckValuesEndTheRun(c, onPool);
  }
}

// A deletion worker stops at its first failed deletion, except at a name
// refused before: otherwise a value that can never be deleted would keep every
// value after it in its chunk from being deleted, pass after pass, and the
// stall watch would end the run counting those values as values that can't be deleted.
TEST(DeletionFaults, ValuesThatCanNeverBeDeletedDoNotShieldTheValuesBehindThem) {
  for (const DeletionFailureCase& c : kStuckAmongOthers) {
    for (const bool onPool : {false, true}) expectStuckValuesEndTheRun(c, onPool);
  }
}

std::u16string repeated(char16_t unit, std::size_t count) { return std::u16string(count, unit); }

constexpr std::size_t kLongestName = 16'383;

// A long name made of `fill`, with `mark` in the middle so that names differ.
std::u16string longName(char16_t fill, char16_t mark) {
  std::u16string name = repeated(fill, kLongestName);
  name[kLongestName / 2] = mark;
  return name;
}

struct NameCase {
  const char* what;
  std::vector<std::u16string> kept;     // the first values; the prefix is filled up with numbered ones
  std::vector<std::u16string> deleted;  // past the prefix, among numbered ones
  std::vector<std::u16string> stuck;    // past the prefix, names with a NUL unit
  std::optional<std::uint32_t> reportedLongest;
};

const NameCase kNameCases[] = {
    {"unpaired surrogates",
     {u"\xD800",
      u"a\xDC00"
      u"b",
      u"\xDBFF\xDBFF", u"\xDFFF\xD800"},
     {u"\xD800x", u"\xDC00\xD800", u"\xDFFF", u"z\xD83D", u"\xD83D\xDE00", u"\xDBFF"},
     {},
     std::nullopt},
    {"the default value among the kept ones", {u""}, {u"x"}, {}, std::nullopt},
    {"the default value past the prefix", {u"x"}, {u""}, {}, std::nullopt},
    {"NUL units past the prefix, cut to kept names",
     {u"abc", u"", u"\xD800"},
     {u"q"},
     {std::u16string(u"abc\0hidden", 10), std::u16string(u"\0y", 2), std::u16string(u"\xD800\0", 2),
      std::u16string(u"q\0", 2)},
     std::nullopt},
    {"names of 16,383 characters and a longest name reported as 3",
     {longName(u'k', u'a'), longName(u'\xD800', u'b')},
     {longName(u'k', u'c'), longName(u'\xDC00', u'd'), longName(u'\xD83D', u'e'), u"short"},
     {},
     3},
    {"names of 16,383 characters and a longest name reported as 0",
     {longName(u'k', u'a')},
     {longName(u'k', u'c'), longName(u'k', u'd')},
     {},
     0},
    {"a name of 16,383 characters with a NUL unit, cut to a kept name",
     {repeated(u'k', kLongestName / 2)},
     {longName(u'k', u'c')},
     {longName(u'k', u'\0')},
     5},
};

TEST(NameFaults, AwkwardNamesLeaveExactlyThePrefixOrEndAsStuck) {
  constexpr std::size_t kSkip = 500;
  for (const NameCase& c : kNameCases) {
    for (const bool onPool : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (onPool ? ", on a pool" : ", on one thread"));
      FakeRegistry key;
      std::vector<std::u16string> kept = c.kept;
      for (std::uint64_t number = 0; kept.size() < kSkip; ++number) kept.push_back(numberedName(number));
      for (const std::u16string& name : kept) key.addValue(name);
      // 700 values past the prefix, with an awkward name in each hundred.
      std::vector<std::u16string> past = c.deleted;
      past.insert(past.end(), c.stuck.begin(), c.stuck.end());
      ASSERT_LE(past.size(), 7u);
      std::vector<std::u16string> tail;
      for (std::uint64_t number = 100'000; tail.size() < 700; ++number) tail.push_back(numberedName(number));
      for (std::size_t i = 0; i < past.size(); ++i) tail[i * 100 + 37] = past[i];
      for (const std::u16string& name : tail) key.addValue(name);
      ASSERT_EQ(key.size(), kSkip + 700) << "names must be distinct";
      if (c.reportedLongest) key.understateLongestName(*c.reportedLongest);
      key.watchKeptPrefix(kSkip);

      FakeLogging logs;
      InlineRunner inlineRunner;
      const std::optional<int> status =
          onPool ? clearValuesOnPool(key, {}, logs) : clearValues(key, {}, inlineRunner, logs);
      std::vector<std::u16string> left = kept;
      left.insert(left.end(), c.stuck.begin(), c.stuck.end());
      EXPECT_EQ(key.names(), left);
      EXPECT_EQ(key.counts().deletionInKeptPrefix, 0u);
      EXPECT_EQ(key.counts().useOfClosedHandle, 0u);
      EXPECT_EQ(key.openHandles(), 0u);
      if (c.stuck.empty()) {
        EXPECT_EQ(status, std::nullopt);
        EXPECT_EQ(logs.onlyFatal(), std::nullopt);
      } else {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(logs.onlyFatal(), stuckMessage(c.stuck.size()));
      }
    }
  }
}

// Another program adds values at the end of the key and deletes values past
// the prefix while the trim runs; it never touches the prefix. Every
// deletion the trim makes must then reach a value past the prefix, which the
// fake checks at the moment of each deletion.
class SecondWriterTest : public testing::Test {
 protected:
  static constexpr std::uint64_t kValues = 3000;
  static constexpr std::size_t kSkip = 500;

  SecondWriterTest() {
    key.addNumberedValues(kValues);
    key.watchKeptPrefix(kSkip);
  }

  // One step of the other program: its `step`-th change of the key.
  void changeKey(std::uint64_t step) {
    if (step % 3 == 0) {
      key.addValue(numberedName(1'000'000 + step));
    } else {
      // An original value past the prefix, or the value it added two steps ago.
      key.removeValue(step % 3 == 1 ? numberedName(kSkip + step * 7 % (kValues - kSkip))
                                    : numberedName(1'000'000 + step - 2));
    }
  }

  void expectOnlyThePrefixLeft(std::optional<int> status, const FakeLogging& logs) {
    expectTrimOutcome(key, status, logs, std::nullopt, numberedNames(kSkip));
    EXPECT_EQ(key.counts().deletionInKeptPrefix, 0u);
  }

  FakeRegistry key;
};

TEST_F(SecondWriterTest, ChangesBetweenTheTrimsCallsNeverReachThePrefix) {
  for (const bool onPool : {false, true}) {
    SCOPED_TRACE(onPool ? "on a pool" : "on one thread");
    // Through the first 2,400 calls, in the middle of listings and of
    // deletions alike; the trim makes about twice as many.
    std::atomic<std::uint64_t> calls{0};
    key.setBeforeCall([this, &calls](RegistryCall) {
      const std::uint64_t call = calls.fetch_add(1);
      if (call < 2'400 && call % 2 == 0) changeKey(call / 2);
    });
    FakeLogging logs;
    InlineRunner inlineRunner;
    const std::optional<int> status =
        onPool ? clearValuesOnPool(key, {}, logs) : clearValues(key, {}, inlineRunner, logs);
    key.setBeforeCall(nullptr);
    EXPECT_GT(calls.load(), 3'600u);
    expectOnlyThePrefixLeft(status, logs);
    key.addNumberedValues(kValues - kSkip, kSkip);  // the same key again for the next run
  }
}

TEST_F(SecondWriterTest, AWriterOnAThreadOfItsOwnNeverMakesTheTrimTouchThePrefix) {
  // The writer starts once the trim is under way and runs freely beside it.
  // Calls from the 2,400th on wait for it to finish, so that it is done
  // well before the trim's last listing (the trim makes some 5,000).
  std::latch writerFinished(1);
  std::atomic<std::uint64_t> calls{0};
  key.setBeforeCall([&](RegistryCall) {
    if (calls.fetch_add(1) >= 2'400) writerFinished.wait();
  });
  std::thread writer([&] {
    while (calls.load() < 1000) std::this_thread::yield();
    for (std::uint64_t step = 0; step < 6000; ++step) changeKey(step);
    writerFinished.count_down();
  });
  FakeLogging logs;
  const std::optional<int> status = clearValuesOnPool(key, {}, logs);
  writer.join();
  expectOnlyThePrefixLeft(status, logs);
}

}  // namespace
