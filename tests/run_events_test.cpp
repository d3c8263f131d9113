// The one event a run reports at its end, on the whole program over fakes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/time_bound_event_log.h"
#include "run_events.h"
#include "test_support.h"

namespace {

using fakes::FakeEventLog;
using fakes::ReportedEvent;
using logging::Level;
using platform::EventType;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

struct EventCase {
  const char* name;
  std::vector<std::string> arguments;
  void (*arrange)(fakes::FakeRegistry&);
  int status;
  EventType type;
  std::uint32_t id;
  // The strings of a count event; a fatal event's one string is the run's
  // fatal message.
  std::vector<std::string> counts;
  std::string fatalPart = "";  // what the fatal message says
};

const EventCase kEventCases[] = {
    {"Trim",
     {},
     [](fakes::FakeRegistry& fake) { fake.addNumberedValues(2000); },
     0,
     EventType::information,
     app::kTrimFinishedEvent,
     {"2000", "500"}},
    {"TrimOfAKeyWithinThePrefix",
     {},
     [](fakes::FakeRegistry& fake) { fake.addNumberedValues(3); },
     0,
     EventType::information,
     app::kTrimFinishedEvent,
     {"3", "3"}},
    {"CountOnly",
     {"-cleanup=false"},
     [](fakes::FakeRegistry& fake) { fake.addNumberedValues(2000); },
     0,
     EventType::information,
     app::kCountFinishedEvent,
     {"2000"}},
    {"MissingKey",
     {},
     [](fakes::FakeRegistry& fake) { fake.setKeyExists(false); },
     1,
     EventType::error,
     app::kFatalRecordEvent,
     {},
     "can't be opened"},
    {"MissingKeyWhenOnlyCounting",
     {"-cleanup=false"},
     [](fakes::FakeRegistry& fake) { fake.setKeyExists(false); },
     1,
     EventType::error,
     app::kFatalRecordEvent,
     {},
     "can't be opened"},
    {"StuckTrim",
     {},
     [](fakes::FakeRegistry& fake) {
       fake.addNumberedValues(700);
       fake.failDeletionOf(support::numberedName<char16_t>(600), platform::kErrorAccessDenied);
     },
     1,
     EventType::error,
     app::kFatalRecordEvent,
     {},
     "can't be trimmed"},
    {"FailedCountAfterTheTrim",
     {},
     [](fakes::FakeRegistry& fake) {
       fake.addNumberedValues(10);
       fake.failOpen(platform::kErrorAccessDenied, platform::kKeyRead);
     },
     1,
     EventType::error,
     app::kFatalRecordEvent,
     {},
     "can't be opened"},
};

class RunEventTest : public testing::TestWithParam<EventCase>, protected support::FakeProgram {
 protected:
  void SetUp() override {
    env.arguments_ = {"hivetrim.exe"};
    for (const std::string& argument : GetParam().arguments) env.arguments_.push_back(argument);
    GetParam().arrange(fake);
  }
};

TEST_P(RunEventTest, ReportsExactlyOneEventWithTheRunsOutcome) {
  const EventCase& expected = GetParam();
  EXPECT_EQ(run(), expected.status);
  std::vector<std::string> strings = expected.counts;
  if (expected.type == EventType::error) {
    const std::optional<std::string> fatal = onlyFatal();
    ASSERT_TRUE(fatal.has_value());
    EXPECT_THAT(*fatal, HasSubstr(expected.fatalPart));
    strings = {*fatal};
  } else {
    EXPECT_THAT(messagesAt(Level::fatal), IsEmpty());
  }
  EXPECT_THAT(eventLog.reported(), ElementsAre(ReportedEvent{expected.type, expected.id, strings}));
}

// Whatever the event log does, the console, the log file and the status stay
// those of a run whose event was written.
TEST_P(RunEventTest, AFailingEventLogChangesNothingElse) {
  support::FakeProgram reference;
  reference.env.arguments_ = env.arguments_;
  GetParam().arrange(reference.fake);
  const int referenceStatus = reference.run();
  ASSERT_EQ(reference.eventLog.reported().size(), 1u);

  for (const FakeEventLog::Failure failure : {FakeEventLog::Failure::error, FakeEventLog::Failure::exception}) {
    support::FakeProgram failing;
    failing.env.arguments_ = env.arguments_;
    GetParam().arrange(failing.fake);
    failing.eventLog.fail(failure);
    EXPECT_EQ(failing.run(), referenceStatus);
    EXPECT_EQ(failing.console.events(), reference.console.events());
    EXPECT_EQ(failing.logFile(), reference.logFile());
    EXPECT_EQ(failing.fake.names(), reference.fake.names());
    EXPECT_EQ(failing.eventLog.reported().size(), 1u);  // tried once, never again
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, RunEventTest, testing::ValuesIn(kEventCases),
                         [](const testing::TestParamInfo<EventCase>& info) { return info.param.name; });

class RunEventOrderTest : public testing::Test, protected support::FakeProgram {};

TEST_F(RunEventOrderTest, AFatalEventFollowsTheRecordInTheLogFileAndOnTheConsole) {
  fake.setKeyExists(false);
  std::string consoleWhenReported;
  std::string logFileWhenReported;
  eventLog.setOnReport([&] {
    consoleWhenReported = console.error();
    logFileWhenReported = logFile().value_or("");
  });
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(consoleWhenReported, console.error());
  EXPECT_THAT(consoleWhenReported, HasSubstr("Notifications key can't be opened"));
  EXPECT_EQ(logFileWhenReported, logFile().value_or(""));
  EXPECT_THAT(logFileWhenReported, HasSubstr("level=fatal"));
}

TEST_F(RunEventOrderTest, ACountEventFollowsTheFinalCountsRecord) {
  fake.addNumberedValues(600);
  std::vector<std::string> infoWhenReported;
  eventLog.setOnReport([&] { infoWhenReported = messagesAt(Level::info); });
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(infoWhenReported,
              ElementsAre("Notifications key count before cleaning: 600", "Notifications key count: 500"));
}

TEST_F(RunEventOrderTest, AFailureThatEscapesTheStepsIsReportedAsItsFatalRecord) {
  fake.addNumberedValues(2000);
  int queries = 0;
  fake.setBeforeCall([&](fakes::RegistryCall call) {
    if (call == fakes::RegistryCall::query && ++queries == 3) throw std::bad_alloc();
  });
  EXPECT_EQ(run(), 1);
  EXPECT_THAT(eventLog.reported(),
              ElementsAre(ReportedEvent{
                  EventType::error, app::kFatalRecordEvent, {"hivetrim can't go on: not enough memory"}}));
}

// A refused command line and a help request end the run before any record,
// and so before any event.
TEST_F(RunEventOrderTest, NoEventForACommandLineThatEndsTheRunInTheParse) {
  const std::vector<std::vector<std::string>> commandLines = {
      {"hivetrim.exe", "-h"},
      {"hivetrim.exe", "-x"},
      {"hivetrim.exe", "-count-values-in-chunks=0"},
      {"hivetrim.exe", "-cleanup=false", "-count-values-to-read=abc"}};
  for (const std::vector<std::string>& arguments : commandLines) {
    support::FakeProgram program;
    program.fake.addNumberedValues(700);
    program.env.arguments_ = arguments;
    EXPECT_NE(program.run(), 1) << arguments.back();
    EXPECT_THAT(program.eventLog.reported(), IsEmpty()) << arguments.back();
  }
}

// An event log that blocks until released, like a hung event log service.
class BlockedEventLog final : public platform::EventLog {
 public:
  base::Result<void, platform::OsError> report(EventType, std::uint32_t, const std::vector<std::string>&) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    finished_ = true;
    changed_.notify_all();
    return {};
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  void waitUntilFinished() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
  bool finished_ = false;
};

TEST(TimeBoundEventLogTest, GivesUpOnAReportThatDoesNotFinishAndLeavesItRunning) {
  auto blocked = std::make_shared<BlockedEventLog>();
  platform::TimeBoundEventLog eventLog(blocked, std::chrono::milliseconds(20));
  const auto result = eventLog.report(EventType::information, app::kCountFinishedEvent, {"7"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, platform::TimeBoundEventLog::kTimedOut);
  EXPECT_TRUE(blocked->entered());
  blocked->release();  // the report still runs, on its own thread, and ends
  blocked->waitUntilFinished();
}

TEST(TimeBoundEventLogTest, PassesOnTheEventAndWhatTheEventLogAnsweredOrThrew) {
  auto fake = std::make_shared<FakeEventLog>();
  platform::TimeBoundEventLog eventLog(fake, std::chrono::seconds(60));
  EXPECT_TRUE(eventLog.report(EventType::information, app::kTrimFinishedEvent, {"2000", "500"}).ok());
  fake->fail(FakeEventLog::Failure::error);
  const auto failed = eventLog.report(EventType::error, app::kFatalRecordEvent, {"it failed"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, 1722u);
  // An exception on the report's thread would end the process there.
  fake->fail(FakeEventLog::Failure::exception);
  const auto thrown = eventLog.report(EventType::information, app::kCountFinishedEvent, {"3"});
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().code, platform::TimeBoundEventLog::kNotEnoughMemory);
  EXPECT_THAT(fake->reported(),
              ElementsAre(ReportedEvent{EventType::information, app::kTrimFinishedEvent, {"2000", "500"}},
                          ReportedEvent{EventType::error, app::kFatalRecordEvent, {"it failed"}},
                          ReportedEvent{EventType::information, app::kCountFinishedEvent, {"3"}}));
}

}  // namespace
