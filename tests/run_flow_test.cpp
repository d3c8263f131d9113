#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_log_writer.h"
#include "fake_platform.h"
#include "fake_registry.h"
#include "log_recorder.h"
#include "run_flow.h"

namespace {

using fakes::FakeRegistry;
using logging::Level;
using testing::ElementsAre;

class RunFlowTest : public testing::Test {
 protected:
  RunFlowTest() { base.addSink(recorder, Level::info); }

  int run() {
    app::RunServices services{env, console, registry, base, logFiles.factory()};
    try {
      return app::runProgram(services);
    } catch (const fakes::ProcessExit& exit) {
      return exit.status;
    }
  }

  FakeRegistry fake;
  platform::Registry registry{fake};
  fakes::FakeConsole console;
  fakes::FakeClock clock;
  fakes::FakeProcessEnv env;
  fakes::RecordingSink recorder;
  fakes::FakeLogFiles logFiles{&console};
  logging::BaseLogger base{console, clock, [this](int status) { env.exitProcess(status); }};
};

TEST_F(RunFlowTest, PrintsTheBannerThenCleansThenCounts) {
  fake.addNumberedValues(2000);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(console.output(), "hivetrim v0.1.1\n");
  EXPECT_EQ(console.events().front(), "out:hivetrim v0.1.1\n");
  EXPECT_THAT(recorder.messagesAt(Level::info),
              ElementsAre("Notifications key count before cleaning: 2000", "Notifications key count: 500"));
  for (const logging::Record& record : recorder.records()) {
    EXPECT_EQ(record.fields, (logging::Fields{{"event", "main"}}));
  }
  EXPECT_EQ(fake.size(), 500u);
}

TEST_F(RunFlowTest, AFailedCleaningEndsTheRunBeforeTheCount) {
  fake.addNumberedValues(2000);
  fake.failOpen(platform::kErrorAccessDenied, platform::kKeyAllAccess);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(console.output(), "hivetrim v0.1.1\n");
  EXPECT_THAT(recorder.messagesAt(Level::fatal), ElementsAre("Notifications key can't be opened: Access is denied."));
  EXPECT_TRUE(recorder.messagesAt(Level::info).empty());
  EXPECT_EQ(fake.counts().open, 1u);  // GetKeys never ran
  EXPECT_EQ(fake.size(), 2000u);
}

TEST_F(RunFlowTest, AFailedCountEndsTheRunWithStatusOne) {
  fake.addNumberedValues(10);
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
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(logFiles.paths(), ElementsAre("C:\\tools\\hivetrim.log"));
  EXPECT_THAT(logFiles.lines(),
              ElementsAre("time=\"05 Mar 24 09:07 CET\" level=info "
                          "msg=\"Notifications key count before cleaning: 600\" event=main\n",
                          "time=\"05 Mar 24 09:07 CET\" level=info msg=\"Notifications key count: 500\" event=main\n"));
  const std::string firstConsoleLine =
      "\x1b[36mINFO\x1b[0m[05 Mar 24 09:07 CET] Notifications key count before cleaning: 600  "
      "\x1b[36mevent\x1b[0m=main\n";
  EXPECT_THAT(logFiles.consoleErrorAtWrites(), ElementsAre("", firstConsoleLine));
  EXPECT_EQ(console.error(), firstConsoleLine +
                                 "\x1b[36mINFO\x1b[0m[05 Mar 24 09:07 CET] Notifications key count: 500" +
                                 std::string(18, ' ') + "\x1b[36mevent\x1b[0m=main\n");
}

}  // namespace
