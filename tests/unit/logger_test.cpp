/*
 * Checks which records reach the sinks, in what order and with which time and fields, and what
 * happens when a sink fails or several threads log at once. Tests log through a base logger or a
 * handle derived from it, then compare the recorder's records with the text on the fake console.
 * The exit after logFatal is a fakes::ProcessExit exception here, so the test that calls it has to
 * catch it. The last test leaves the logger out and calls a sink directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logging/base_sink.h"
#include "logging/console_sink.h"
#include "logging/logger.h"
#include "test_support.h"

namespace {

using logging::Level;

// Counts how often it was turned into text.
struct CountedArgument {
  // Points at the test's own counter, so copies of the argument made on the way to the formatter
  // still count in one place.
  mutable int* formatted;
  std::string text() const {
    ++*formatted;
    return "value";
  }
};

// A line of the level word and the message, as a console layout.
class WordLayout final : public logging::Layout {
 public:
  std::string format(const logging::Record& record) override {
    // Levels other than fatal, warning included, come out as info. Each line ends in one line
    // feed, which the concurrent test counts.
    return std::string(record.level == Level::fatal ? "fatal " : "info ") + record.message + "\n";
  }
};

// The base logger with the recorder first and a console sink last, as the
// program has them.
class LoggerTest : public testing::Test, protected support::FakeLogging {
 protected:
  // With trace as the sink's own level, a silent console can't be put down to this sink's
  // threshold.
  LoggerTest() { base.addSink(consoleSink, Level::trace); }

  logging::ConsoleSink consoleSink{console, std::make_unique<WordLayout>()};
};

TEST_F(LoggerTest, RecordsBelowInfoAreNeitherFormattedNorTimed) {
  int formatted = 0;
  logging::Logger handle = base.deriveLogger({{"event", "main"}});
  handle.logAt(Level::debug, "Startting cleanup process... %v", CountedArgument{&formatted});
  base.logAt(Level::trace, "%v", CountedArgument{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_EQ(clock.localReads(), 0);
  EXPECT_TRUE(recorder.records().empty());
  EXPECT_EQ(console.errorWrites(), 0);

  // The control: the same call at info does format and read the clock, so the zeros above mean
  // something.
  handle.logAt(Level::info, "%v", CountedArgument{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(clock.localReads(), 1);
}

TEST_F(LoggerTest, TheExtraSinkGetsTheRecordBeforeTheConsoleWithTheSameTime) {
  struct OrderSink final : logging::Sink {
    fakes::FakeConsole* console;
    // Stays -1 if write is not called at all, which keeps that apart from the 0 the test expects.
    int errorWritesSeen = -1;
    platform::LocalTime time;
    void write(const logging::Record& record) override {
      errorWritesSeen = console->errorWrites();
      time = record.time;
    }
  } order;
  order.console = &console;
  // A separate logger, as the fixture's base already has its sinks in another order.
  logging::BaseLogger logger(clock, env);
  logger.addSink(order, Level::info);
  logger.addSink(recorder, Level::info);
  logger.addSink(consoleSink, Level::info);
  logger.deriveLogger({{"event", "main"}}).logAt(Level::info, "Notifications key count: %d", 500);
  EXPECT_EQ(order.errorWritesSeen, 0);
  EXPECT_EQ(console.errorWrites(), 1);
  EXPECT_EQ(order.time, recorder.records().at(0).time);
  EXPECT_EQ(console.error(), "info Notifications key count: 500\n");
}

TEST_F(LoggerTest, AFatalRecordReachesEverySinkBeforeTheExit) {
  logging::Logger handle = base.deriveLogger({{"event", "main"}});
  try {
    handle.logFatal("Notifications key can't be opened: %v", "Access is denied.");
    FAIL() << "logFatal returned";
  } catch (const fakes::ProcessExit& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  ASSERT_EQ(recorder.records().size(), 1u);
  EXPECT_EQ(recorder.records()[0].level, Level::fatal);
  EXPECT_EQ(console.errorWrites(), 1);
}

// A sink that learns something worth a record while it writes one asks for
// it to follow: it reaches every sink after the record that brought it up,
// with a time of its own and no fields, and one below the threshold none.
TEST_F(LoggerTest, ARecordASinkAsksForFollowsTheOneItIsWritingInEverySink) {
  struct AskingSink final : logging::BaseSink {
    explicit AskingSink(logging::BaseLogger& logger) : logger(logger) {}
    void writeLocked(const logging::Record& record) override {
      // The follow-up record reaches this sink as well; without this check each one would ask for
      // the next without end.
      if (record.message != "found it") return;
      logger.logAfterCurrent(Level::debug, "dropped");
      // The test goes on to log after this one, so asking for a fatal record this way doesn't end
      // the process as logFatal does.
      logger.logAfterCurrent(Level::fatal, "what it found");
    }
    logging::BaseLogger& logger;
  };
  AskingSink asking(base);
  base.addSink(asking, Level::info);
  logging::Logger handle = base.deriveLogger({{"event", "main"}});
  handle.logAt(Level::info, "found it");
  handle.logAt(Level::info, "next");
  const std::vector<logging::Record> records = recorder.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].message, "what it found");
  EXPECT_EQ(records[1].level, Level::fatal);
  EXPECT_TRUE(records[1].fields.empty());
  EXPECT_EQ(records[2].message, "next");
  EXPECT_EQ(console.error(), "info found it\nfatal what it found\ninfo next\n");
  // One reading for each of the three delivered records; the dropped one costs none.
  EXPECT_EQ(clock.localReads(), 3);
}

TEST_F(LoggerTest, EachRecordGetsItsOwnCopyOfTheFields) {
  logging::Fields fields{{"event", "main"}};
  logging::Logger handle = base.deriveLogger(fields);
  fields["event"] = "changed";
  handle.logAt(Level::info, "one");
  handle.logAt(Level::warning, "two");
  const auto records = recorder.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].fields, (logging::Fields{{"event", "main"}}));
  EXPECT_EQ(records[1].level, Level::warning);
  base.logAt(Level::info, "no fields");
  EXPECT_TRUE(recorder.records().back().fields.empty());
}

TEST_F(LoggerTest, AFailedConsoleWriteIsReportedOnceAndLoggingGoesOn) {
  // Lasts until it is cleared below, so the report of the failure fails too and must not bring
  // about a further report.
  console.failErrorWrites("write /dev/stderr: The handle is invalid.");
  base.logAt(Level::info, "lost on the console");
  EXPECT_EQ(console.errorWrites(), 2);  // the record, then the report of its failure
  console.failErrorWrites(std::nullopt);
  base.logAt(Level::info, "back");
  // Both records are here and the report isn't: it went to the console alone.
  EXPECT_EQ(recorder.records().size(), 2u);
  EXPECT_THAT(console.error(), testing::HasSubstr("back"));
}

TEST_F(LoggerTest, TheReportOfAFailedWriteNamesItsError) {
  struct FailOnce final : platform::Console {
    std::vector<std::string> writes;
    void writeOutput(std::string_view) override {}
    base::Result<void, std::string> writeError(std::string_view bytes) override {
      writes.emplace_back(bytes);
      // The write has been stored already, so a size of 1 means the first one; the report that
      // follows gets through.
      if (writes.size() == 1) return std::string("short write");
      return {};
    }
    void enableVirtualTerminalOnError() override {}
  } failing;
  logging::ConsoleSink failingSink(failing, std::make_unique<WordLayout>());
  logging::BaseLogger logger(clock, env);
  logger.addSink(failingSink, Level::info);
  logger.logAt(Level::info, "x");
  ASSERT_EQ(failing.writes.size(), 2u);
  // No info word in front: the report doesn't pass through the layout.
  EXPECT_EQ(failing.writes[1], "Failed to write to log, short write\n");
}

TEST_F(LoggerTest, ConcurrentRecordsKeepTheirConsoleLinesWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) base.logAt(Level::info, "thread %d line %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string error = console.error();
  // 4 threads of 200 records make 800 line feeds, and the 800 writes below show that each record
  // goes out in one piece.
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 800);
  EXPECT_EQ(console.errorWrites(), 800);
}

// Keeps the messages in a vector of its own with no lock: only the base
// sink's lock keeps two writes apart (ThreadSanitizer reports a race
// without it), and it notes how many writes were ever inside at once.
class UnguardedSink final : public logging::BaseSink {
 public:
  std::vector<std::string> messages;
  int mostAtOnce = 0;

 protected:
  void writeLocked(const logging::Record& record) override {
    // Atomic, so that counting is no race of its own and sees a second thread even when the lock
    // is missing.
    const int inside = ++inside_;
    mostAtOnce = std::max(mostAtOnce, inside);
    // Gives another thread the chance to enter while this one is inside.
    std::this_thread::yield();
    messages.push_back(record.message);
    --inside_;
  }

 private:
  std::atomic<int> inside_{0};
};

TEST(BaseSink, TheConcreteSinkWritesOneRecordAtATime) {
  UnguardedSink sink;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&sink] {
      for (int i = 0; i < 500; ++i) sink.write(logging::Record{{}, Level::info, "record", {}});
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(sink.messages.size(), 2000u);
  EXPECT_EQ(sink.mostAtOnce, 1);
}

}  // namespace
