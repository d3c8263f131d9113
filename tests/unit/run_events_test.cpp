// The one event a run reports at its end, on the whole program over fakes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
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
  std::uint16_t id;  // as Event Viewer shows it
  // The strings of a count event; a fatal event's one string is the run's
  // fatal message.
  std::vector<std::string> counts;
  std::string fatalPart = "";  // what the fatal message says
  // How many bytes of the fatal message the event carries: a report's string
  // takes at most platform::kMaxEventStringUnits UTF-16 units, cut between
  // whole characters. The whole message when it fits.
  std::size_t fatalEventBytes = std::string::npos;
};

// A failure that escapes the trim with `what` as its text: the fatal message
// is "hivetrim can't go on: " (22 bytes) and `what`.
void failWith(fakes::FakeRegistry& fake, std::string what) {
  fake.addNumberedValues(700);
  fake.setBeforeCall([what = std::move(what)](fakes::RegistryCall call) {
    if (call == fakes::RegistryCall::query) throw std::runtime_error(what);
  });
}

constexpr std::size_t kFatalPrefix = 22;
constexpr std::size_t kLimit = platform::kMaxEventStringUnits;
const std::string kClef = "\xf0\x9d\x84\x9e";  // U+1D11E, two UTF-16 units

const EventCase kEventCases[] = {
    {"Trim",
     {},
     [](fakes::FakeRegistry& fake) { fake.addNumberedValues(2000); },
     0,
     EventType::information,
     1000,
     {"2000", "500"}},
    {"TrimOfAKeyWithinThePrefix",
     {},
     [](fakes::FakeRegistry& fake) { fake.addNumberedValues(3); },
     0,
     EventType::information,
     1000,
     {"3", "3"}},
    {"CountOnly",
     {"-cleanup=false"},
     [](fakes::FakeRegistry& fake) { fake.addNumberedValues(2000); },
     0,
     EventType::information,
     1001,
     {"2000"}},
    {"MissingKey",
     {},
     [](fakes::FakeRegistry& fake) { fake.setKeyExists(false); },
     1,
     EventType::error,
     1100,
     {},
     "can't be opened"},
    {"MissingKeyWhenOnlyCounting",
     {"-cleanup=false"},
     [](fakes::FakeRegistry& fake) { fake.setKeyExists(false); },
     1,
     EventType::error,
     1100,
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
     1100,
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
     1100,
     {},
     "can't be opened"},
    {"AFatalMessagePastTheLimitOfAnEventString",
     {},
     [](fakes::FakeRegistry& fake) { failWith(fake, std::string(40'000, 'x')); },
     1,
     EventType::error,
     1100,
     {},
     "can't go on",
     kLimit},
    {"AFatalMessageWhoseLastCharacterWouldNotFitWhole",
     {},
     [](fakes::FakeRegistry& fake) { failWith(fake, std::string(kLimit - 1 - kFatalPrefix, 'x') + kClef + "tail"); },
     1,
     EventType::error,
     1100,
     {},
     "can't go on",
     kLimit - 1},
    {"AFatalMessageWhoseSurrogatesWouldNotFitAsAPair",
     {},
     [](fakes::FakeRegistry& fake) {
       failWith(fake, std::string(kLimit - 1 - kFatalPrefix, 'x') + "\xed\xa0\xb4\xed\xb4\x9e");
     },
     1,
     EventType::error,
     1100,
     {},
     "can't go on",
     kLimit - 1},
    {"AFatalMessageThatFillsAnEventStringExactly",
     {},
     [](fakes::FakeRegistry& fake) { failWith(fake, std::string(kLimit - 2 - kFatalPrefix, 'x') + kClef); },
     1,
     EventType::error,
     1100,
     {},
     "can't go on"},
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
    strings = {fatal->substr(0, expected.fatalEventBytes)};
  } else {
    EXPECT_THAT(messagesAt(Level::fatal), IsEmpty());
  }
  EXPECT_THAT(eventLog.reported(), ElementsAre(ReportedEvent{expected.type, expected.id, strings}));
  // The message table's full identifier, whose severity bits say what the
  // type says: Event Viewer finds the text by it.
  const platform::MessageSeverity severity =
      expected.type == EventType::error ? platform::MessageSeverity::error : platform::MessageSeverity::informational;
  EXPECT_THAT(eventLog.messageIds(), ElementsAre(platform::messageIdentifier(severity, expected.id)));
}

// Whatever the event log does, the console, the log file and the status stay
// those of a run whose event was written. Windows cannot be made to refuse a
// source or a report here (Wine's RegisterEventSourceW always succeeds), so
// the fake answers as it would: the event log service stopped or refusing
// the source, the log full, the strings refused, or no memory.
TEST_P(RunEventTest, AFailingEventLogChangesNothingElse) {
  support::FakeProgram reference;
  reference.env.arguments_ = env.arguments_;
  GetParam().arrange(reference.fake);
  const int referenceStatus = reference.run();
  ASSERT_EQ(reference.eventLog.reported().size(), 1u);

  struct EventLogFailure {
    FakeEventLog::Failure failure;
    std::uint32_t code;
  };
  const EventLogFailure failures[] = {
      {FakeEventLog::Failure::error, 1722},  // RPC_S_SERVER_UNAVAILABLE: the source cannot be registered
      {FakeEventLog::Failure::error, platform::kErrorAccessDenied},  // the source refused
      {FakeEventLog::Failure::error, 1502},                          // ERROR_LOG_FILE_FULL: the report fails
      {FakeEventLog::Failure::error, platform::kErrorInvalidParameter},
      {FakeEventLog::Failure::exception, 0},
  };
  for (const EventLogFailure& failure : failures) {
    support::FakeProgram failing;
    failing.env.arguments_ = env.arguments_;
    GetParam().arrange(failing.fake);
    failing.eventLog.fail(failure.failure, failure.code);
    EXPECT_EQ(failing.run(), referenceStatus) << failure.code;
    EXPECT_EQ(failing.console.events(), reference.console.events()) << failure.code;
    EXPECT_EQ(failing.logFile(), reference.logFile()) << failure.code;
    EXPECT_EQ(failing.fake.names(), reference.fake.names()) << failure.code;
    EXPECT_EQ(failing.eventLog.reported(), reference.eventLog.reported()) << failure.code;  // tried once, never again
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
              ElementsAre(ReportedEvent{EventType::error, 1100, {"hivetrim can't go on: not enough memory"}}));
}

// 1100's string is the fatal record's message as the console line shows it:
// whole, however long, in UTF-8 whatever it holds, unquoted (the log file
// quotes it), and without the one trailing line feed that the console's
// layout leaves out.
TEST_F(RunEventOrderTest, AFatalEventCarriesTheMessageAsTheConsoleShowsIt) {
  std::string longText;
  for (int part = 0; longText.size() < 1500; ++part) longText += "part " + std::to_string(part) + " caf\xc3\xa9 ";
  struct Failure {
    std::string what;
    std::string shown;  // what follows "hivetrim can't go on: " on the console
  };
  const Failure failures[] = {
      {longText, longText},
      {"caf\xc3\xa9 \xf0\x9d\x84\x9e \xe2\x82\xac \"quoted\" tab\there",
       "caf\xc3\xa9 \xf0\x9d\x84\x9e \xe2\x82\xac \"quoted\" tab\there"},
      {"ends in a line feed\n", "ends in a line feed"},
      {"ends in two line feeds\n\n", "ends in two line feeds\n"},
      {"ends in CR LF\r\n", "ends in CR LF\r"},
      {"two\nlines", "two\nlines"},
  };
  for (const Failure& failure : failures) {
    support::FakeProgram program;
    program.fake.addNumberedValues(700);
    program.fake.setBeforeCall([&](fakes::RegistryCall call) {
      if (call == fakes::RegistryCall::query) throw std::runtime_error(failure.what);
    });
    EXPECT_EQ(program.run(), 1);
    const std::string message = "hivetrim can't go on: " + failure.shown;
    EXPECT_THAT(program.eventLog.reported(), ElementsAre(ReportedEvent{EventType::error, 1100, {message}}))
        << failure.what;
    // On the console the message follows the time stamp and ends where the
    // padding before the fields begins.
    const std::string console = program.console.error();
    const std::size_t start = console.find("] hivetrim can't go on: ");
    ASSERT_NE(start, std::string::npos) << console;
    const std::string_view line = std::string_view(console).substr(start + 2);
    ASSERT_TRUE(line.starts_with(message + " ")) << line;
    const std::string_view after = line.substr(message.size());
    EXPECT_TRUE(after.substr(after.find_first_not_of(' ')).starts_with("\x1b[31mevent\x1b[0m=main\n")) << line;
  }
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
  fake->fail(FakeEventLog::Failure::error, 1502);
  const auto failed = eventLog.report(EventType::error, app::kFatalRecordEvent, {"it failed"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, 1502u);
  // An exception on the report's thread would end the process there.
  fake->fail(FakeEventLog::Failure::exception);
  const auto thrown = eventLog.report(EventType::information, app::kCountFinishedEvent, {"3"});
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().code, platform::TimeBoundEventLog::kNotEnoughMemory);
  EXPECT_THAT(fake->reported(), ElementsAre(ReportedEvent{EventType::information, 1000, {"2000", "500"}},
                                            ReportedEvent{EventType::error, 1100, {"it failed"}},
                                            ReportedEvent{EventType::information, 1001, {"3"}}));
  // The full identifiers pass through as they are: the table is looked up by
  // them.
  EXPECT_THAT(fake->messageIds(), ElementsAre(0x400003E8u, 0xC000044Cu, 0x400003E9u));
}

}  // namespace
