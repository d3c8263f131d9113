/*
 * Runs the program from command line to exit status over a fake registry, console, file system and
 * event log, and pins what it prints, logs, deletes and returns. A test arranges the fakes, calls
 * run(), then reads the same fakes, so hooks and failures must be set before the run. The fixture
 * tests use their own fakes, while the table tests build a SingleRun per case, so nothing carries
 * over between cases. Status 0 means a finished run or a help request, 1 a failure during the
 * work, and 2 a refused command line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>

#include "program_usage.h"
#include "run_flow.h"
#include "test_support.h"
#include "version.h"

namespace {

using fakes::FakeRegistry;
using logging::Level;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Console events carry the stream as a prefix, "out:" or "err:", so one ordered list shows how the
// two streams interleave.
const std::string kBannerEvent = "out:hivetrim v" HIVETRIM_VERSION "\n";

// GoogleTest builds a new fixture object for each test, so registry contents, hooks and records
// start fresh.
class RunFlowTest : public testing::Test, protected support::FakeProgram {};

TEST_F(RunFlowTest, PrintsTheBannerThenCleansThenCounts) {
  fake.addNumberedValues(2000);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(console.output(), "hivetrim v" HIVETRIM_VERSION "\n");
  EXPECT_EQ(console.events().front(), "out:hivetrim v" HIVETRIM_VERSION "\n");
  // With no options the first 500 values are kept: of 2000, 1500 are deleted.
  EXPECT_THAT(recorder.messagesAt(Level::info),
              ElementsAre("Notifications key count before cleaning: 2000", "Notifications key count: 500"));
  for (const logging::Record& record : recorder.records()) {
    // Compares the whole field list, so an additional field would fail here as well as a missing
    // one.
    EXPECT_EQ(record.fields, (logging::Fields{{"event", "main"}}));
  }
  EXPECT_EQ(fake.size(), 500u);
}

TEST_F(RunFlowTest, AFailedCleaningEndsTheRunBeforeTheCount) {
  fake.addNumberedValues(2000);
  // The failure is tied to the access mask: the cleaning opens the key with full access, the later
  // count with read access, so each step can be made to fail alone.
  fake.failOpen(platform::kErrorAccessDenied, platform::kKeyAllAccess);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(console.output(), "hivetrim v" HIVETRIM_VERSION "\n");
  EXPECT_THAT(recorder.messagesAt(Level::fatal), ElementsAre("Notifications key can't be opened: Access is denied."));
  EXPECT_TRUE(recorder.messagesAt(Level::info).empty());
  // The refused open is itself counted, so 1 is the cleaning's attempt and a 2 would mean the
  // count was still tried.
  EXPECT_EQ(fake.counts().open, 1u);  // GetKeys never ran
  EXPECT_EQ(fake.size(), 2000u);
}

TEST_F(RunFlowTest, AFailedCountEndsTheRunWithStatusOne) {
  fake.addNumberedValues(10);
  // Only the read-only open fails, so the cleaning still gets through and logs its own count
  // before the fatal record.
  fake.failOpen(platform::kErrorAccessDenied, platform::kKeyRead);
  EXPECT_EQ(run(), 1);
  EXPECT_THAT(recorder.messagesAt(Level::info), ElementsAre("Notifications key count before cleaning: 10"));
  EXPECT_THAT(recorder.messagesAt(Level::fatal), ElementsAre("Notifications key can't be opened: Access is denied."));
}

TEST_F(RunFlowTest, AMissingKeyIsFatal) {
  fake.setKeyExists(false);
  EXPECT_EQ(run(), 1);
  EXPECT_THAT(recorder.messagesAt(Level::fatal),
              ElementsAre("Notifications key can't be opened: The system cannot find the file specified."));
}

TEST_F(RunFlowTest, LogsEachInfoRecordToTheFileBesideTheExecutableThenToTheConsole) {
  fake.addNumberedValues(600);
  std::vector<std::string> consoleAtFileWrites;
  // The hook fires before the write takes place, so each snapshot holds what the console showed
  // just before a log line reached the file.
  fileSystem.setBeforeCall([&](const fakes::FsCall& call) {
    if (call.op == fakes::FsOp::write) consoleAtFileWrites.push_back(console.error());
  });
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(logLines(),
              ElementsAre("time=\"05 Mar 24 09:07 CET\" level=info "
                          "msg=\"Notifications key count before cleaning: 600\" event=main\n",
                          "time=\"05 Mar 24 09:07 CET\" level=info msg=\"Notifications key count: 500\" event=main\n"));
  const std::string firstConsoleLine =
      "\x1b[36mINFO\x1b[0m[05 Mar 24 09:07 CET] Notifications key count before cleaning: 600  "
      "\x1b[36mevent\x1b[0m=main\n";
  // An empty first snapshot proves the file is written before the console; the second holds the
  // first record's line but not yet its own.
  EXPECT_THAT(consoleAtFileWrites, ElementsAre("", firstConsoleLine));
  // Messages are padded so that the fields line up: the first is 44 characters plus 2 spaces, this
  // one 28 plus 18, and both put the field 46 characters after the message starts.
  EXPECT_EQ(console.error(), firstConsoleLine +
                                 "\x1b[36mINFO\x1b[0m[05 Mar 24 09:07 CET] Notifications key count: 500" +
                                 std::string(18, ' ') + "\x1b[36mevent\x1b[0m=main\n");
}

TEST_F(RunFlowTest, ABadCommandLineShowsTheBannerThenTheMessageThenTheListing) {
  fake.addNumberedValues(2000);
  // The unknown option stands before -h and parsing stops at it, so the result is status 2 and not
  // the help request's 0. The listing repeats the program name as given, path included.
  env.arguments_ = {"C:\\tools\\hivetrim.exe", "-x", "-h"};
  EXPECT_EQ(run(), 2);
  EXPECT_THAT(console.events(), ElementsAre(kBannerEvent, "err:flag provided but not defined: -x\n",
                                            "err:" + expected::programUsage("C:\\tools\\hivetrim.exe")));
  EXPECT_TRUE(recorder.records().empty());
  EXPECT_EQ(fake.counts().open, 0u);
  EXPECT_EQ(fake.size(), 2000u);
}

TEST_F(RunFlowTest, ABadSettingFailsEvenWhenCleaningIsOff) {
  fake.addNumberedValues(2000);
  // A value that can't be parsed is refused whatever -cleanup says, unlike a number that is merely
  // out of range, which matters only when cleaning.
  env.arguments_ = {"hivetrim", "-cleanup=false", "-count-values-to-read=abc"};
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(console.error(),
            "invalid value \"abc\" for flag -count-values-to-read: parse error\n" + expected::programUsage("hivetrim"));
  EXPECT_TRUE(recorder.records().empty());
  EXPECT_EQ(fake.counts().open, 0u);
}

TEST_F(RunFlowTest, AHelpRequestShowsTheBannerAndOnlyTheListing) {
  fake.addNumberedValues(2000);
  env.arguments_ = {"hivetrim.exe", "-h"};
  EXPECT_EQ(run(), 0);
  // The listing goes to the error stream even when it was asked for; only the banner is on
  // standard output.
  EXPECT_THAT(console.events(), ElementsAre(kBannerEvent, "err:" + expected::programUsage("hivetrim.exe")));
  EXPECT_TRUE(recorder.records().empty());
  EXPECT_EQ(fake.counts().open, 0u);
}

TEST_F(RunFlowTest, CleanupFalseOnlyCounts) {
  fake.addNumberedValues(2000);
  env.arguments_ = {"hivetrim.exe", "-cleanup=false"};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(console.output(), "hivetrim v" HIVETRIM_VERSION "\n");
  // Without a cleaning there is no "before cleaning" record, just the one count.
  EXPECT_THAT(recorder.messagesAt(Level::info), ElementsAre("Notifications key count: 2000"));
  EXPECT_EQ(fake.size(), 2000u);
  EXPECT_EQ(fake.counts().deletion, 0u);
}

TEST_F(RunFlowTest, AFailureThatEscapesTheStepsEndsTheRunWithAFatalRecord) {
  fake.addNumberedValues(2000);
  int listings = 0;
  fake.setBeforeCall([&](fakes::RegistryCall call) {
    // Throws on the third query only, so the failure arrives after the work has begun.
    if (call == fakes::RegistryCall::query && ++listings == 3) throw std::bad_alloc();
  });
  EXPECT_EQ(run(), 1);
  EXPECT_THAT(recorder.messagesAt(Level::fatal), ElementsAre("hivetrim can't go on: not enough memory"));
  EXPECT_EQ(recorder.records().back().fields, (logging::Fields{{"event", "main"}}));
  EXPECT_THAT(logLines().back(), HasSubstr("level=fatal msg=\"hivetrim can't go on: not enough memory\""));
  const std::vector<std::u16string> names = fake.names();
  // Must be an ASSERT: with fewer than 500 names, begin() + 500 below would run past the end. How
  // many later values were already deleted is left open; the kept prefix has to be intact.
  ASSERT_GE(names.size(), 500u);
  EXPECT_EQ(std::vector(names.begin(), names.begin() + 500), support::numberedNames(500));
}

// One whole run on its own fakes, for tables of command lines.
struct SingleRun : support::FakeProgram {
  // The base class and its fakes exist before this body, which sets the arguments and values
  // before the run that reads them.
  SingleRun(std::vector<std::string> arguments, std::size_t values) {
    env.arguments_ = std::move(arguments);
    fake.addNumberedValues(values);
    status = run();
  }

  int status = -1;
};

TEST(RunFlowArguments, AnArgumentAfterTheOptionsIsRefusedBeforeTheKeyTheLogOrTheEventLog) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;  // the line before the listing; empty for a help request
  };
  // "--" ends the options, so what follows is a plain argument even if it looks like an option. An
  // empty string still counts as an argument. A boolean option doesn't take the next argument as
  // its value, so "false" is left over and the message adds how to write it.
  const Case cases[] = {
      {{"hivetrim.exe", "/?"}, 0, ""},
      {{"hivetrim.exe", "run", "-cleanup=false"}, 2, "unexpected argument \"run\""},
      {{"hivetrim.exe", "--", "-cleanup=false"}, 2, "unexpected argument \"-cleanup=false\""},
      {{"hivetrim.exe", ""}, 2, "unexpected argument \"\""},
      {{"hivetrim.exe", "-cleanup", "false"},
       2,
       "unexpected argument \"false\": write -cleanup=false to set a boolean option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // 1200 values are more than the 500 kept by default, so a cleaning that ran by mistake would
    // show in the size.
    const SingleRun run(c.arguments, 1200);
    EXPECT_EQ(run.status, c.status);
    const std::string listing = "err:" + expected::programUsage("hivetrim.exe");
    if (c.message.empty()) {
      EXPECT_THAT(run.console.events(), ElementsAre(kBannerEvent, listing));
    } else {
      EXPECT_THAT(run.console.events(), ElementsAre(kBannerEvent, "err:" + c.message + "\n", listing));
    }
    EXPECT_EQ(run.fake.counts().open, 0u);
    EXPECT_EQ(run.fake.size(), 1200u);
    EXPECT_TRUE(run.recorder.records().empty());
    EXPECT_FALSE(run.logFile().has_value());
    EXPECT_THAT(run.eventLog.reported(), testing::IsEmpty());
  }
}

TEST(RunFlowArguments, ALoneDoubleHyphenAtTheEndOrNoArgumentsAtAllLeaveTheDefaultCleaning) {
  const std::vector<std::string> cases[] = {
      {"hivetrim.exe", "--"},
      {"hivetrim.exe", "-cleanup", "--"},
      {},  // a command line of blanks only: no program name either
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const SingleRun run(arguments, 1200);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console.output(), "hivetrim v" HIVETRIM_VERSION "\n");
    // The default cleaning leaves 500 of 1200, which shows that "--" was not itself taken for an
    // argument.
    EXPECT_THAT(run.recorder.messagesAt(Level::info),
                ElementsAre("Notifications key count before cleaning: 1200", "Notifications key count: 500"));
    EXPECT_EQ(run.fake.size(), 500u);
  }
}

TEST(RunFlowArguments, AHelpRequestOrABadCommandLineWritesNoLogLineAndLeavesTheConsoleMode) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {{"hivetrim.exe", "-h"}, 0},
      {{"hivetrim.exe", "/?"}, 0},
      {{"hivetrim.exe", "-x"}, 2},
      {{"hivetrim.exe", "-cleanup", "false"}, 2},
      {{"hivetrim.exe", "-count-values-to-read=abc"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const SingleRun run(c.arguments, 700);
    EXPECT_EQ(run.status, c.status);
    EXPECT_FALSE(run.logFile().has_value());
    // Colour sequences belong to log records, so a run that ends in the parse neither switches the
    // console mode nor prints an escape.
    EXPECT_EQ(run.console.modeSwitches(), 0);
    EXPECT_THAT(run.console.error(), Not(HasSubstr("\x1b[")));
  }
}

TEST_F(RunFlowTest, TheParsedSettingsReachTheCleaning) {
  fake.addNumberedValues(2000);
  // Mixes the accepted spellings: a value as the next argument, a double hyphen, hexadecimal (0x40
  // is 64) and an underscore between digits. The final count of 300 instead of 500 shows that the
  // skip setting took effect.
  env.arguments_ = {"hivetrim.exe", "-count-values-to-skip-key", "300", "--count-values-in-chunks=0x40",
                    "-count-values-to-read=0_1000"};
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(recorder.messagesAt(Level::info),
              ElementsAre("Notifications key count before cleaning: 2000", "Notifications key count: 300"));
  EXPECT_EQ(fake.size(), 300u);
}

// Holds the options without the program name, and the message without the stream prefix and line
// feed, which the test adds.
struct UnusableSettings {
  std::vector<std::string> arguments;
  std::string message;
};

TEST(RunFlowArguments, SettingsTheCleaningCannotUseAreRefusedOnlyWhenCleaning) {
  // In the second case 0 is not less than -1, so it is the check for a negative number that
  // refuses the line. In the third, 499 is one below the default 500 to skip, the nearest value
  // that fails.
  const UnusableSettings cases[] = {
      {{"-count-values-in-chunks=0"}, "invalid value \"0\" for flag -count-values-in-chunks: must be at least 1"},
      {{"-count-values-to-skip-key=-1", "-count-values-to-read=0"},
       "invalid value \"-1\" for flag -count-values-to-skip-key: must not be negative"},
      {{"-count-values-to-read=499"},
       "invalid value \"499\" for flag -count-values-to-read: must not be less than count-values-to-skip-key"},
  };
  for (const UnusableSettings& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    std::vector<std::string> arguments{"hivetrim.exe"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

    const SingleRun cleaning(arguments, 700);
    EXPECT_EQ(cleaning.status, 2);
    EXPECT_THAT(cleaning.console.events(),
                ElementsAre(kBannerEvent, "err:" + c.message + "\n", "err:" + expected::programUsage("hivetrim.exe")));
    EXPECT_TRUE(cleaning.recorder.records().empty());
    EXPECT_EQ(cleaning.fake.counts().open, 0u);

    // Comes after the unusable setting on purpose: the ranges can be judged only once the whole
    // line is parsed, or the run would be refused before this option was seen.
    arguments.emplace_back("-cleanup=false");
    const SingleRun counting(arguments, 700);
    EXPECT_EQ(counting.status, 0);
    EXPECT_THAT(counting.console.error(), Not(HasSubstr("invalid value")));
    EXPECT_THAT(counting.recorder.messagesAt(Level::info), ElementsAre("Notifications key count: 700"));
    // All 700 remain, where a cleaning with the defaults would have left 500.
    EXPECT_EQ(counting.fake.size(), 700u);
  }
}

}  // namespace
