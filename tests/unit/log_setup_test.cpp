#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/layouts.h"
#include "logging/log_file_path.h"
#include "logging/log_setup.h"
#include "test_support.h"

namespace {

using logging::Level;
using testing::ElementsAre;

TEST(LogFilePath, BesideTheExecutableElseBesideTemp) {
  struct Case {
    std::optional<std::string> executable;
    std::optional<std::string> temp;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\tools\\hivetrim.exe", "C:\\Temp", "C:\\tools\\hivetrim.log"},
      {"C:\\hivetrim.exe", std::nullopt, "C:\\hivetrim.log"},
      {"\\\\server\\share\\tools\\hivetrim.exe", std::nullopt, "\\\\server\\share\\tools\\hivetrim.log"},
      {std::nullopt, "C:\\Users\\u\\AppData\\Local\\Temp", "C:\\Users\\u\\AppData\\Local\\hivetrim.log"},
      {std::nullopt, "C:\\Temp\\", "C:\\Temp\\hivetrim.log"},
      {std::nullopt, "C:/Temp", "C:\\hivetrim.log"},
      {std::nullopt, std::nullopt, "hivetrim.log"},
      {std::nullopt, "", "hivetrim.log"},
      {std::nullopt, "\\Temp", "\\hivetrim.log"},
      {std::nullopt, "/tmp", "\\hivetrim.log"},
      {std::nullopt, "\\", "\\hivetrim.log"},
  };
  for (const Case& c : cases) {
    fakes::FakeProcessEnv env;
    env.executablePath_ = c.executable;
    if (c.temp) env.environment_["temp"] = *c.temp;
    EXPECT_EQ(logging::logFilePath(env), c.expected);
  }
}

class LogSetupTest : public testing::Test, protected support::FakeLogging {
 protected:
  LogSetupTest() {
    // What standard error held at each write to the log file.
    fileSystem.setBeforeCall([this](const fakes::FsCall& call) {
      if (call.op == fakes::FsOp::write) consoleAtFileWrites_.push_back(console.error());
    });
  }

  void setUpLogging() { writer_ = &logging::setUpLogging(base, env, console, fileSystem, clock); }

  std::string logPath() const { return writer_->names().path; }
  std::vector<std::string> fileLines() const {
    return support::linesWithFeeds(fileSystem.contents(logPath()).value_or(""));
  }
  std::vector<std::string> consoleAtFileWrites() const { return consoleAtFileWrites_; }

 private:
  logging::RotatingLogFile* writer_ = nullptr;
  std::vector<std::string> consoleAtFileWrites_;
};

TEST_F(LogSetupTest, MakesOneWriterForThePathAndLogsNothing) {
  setUpLogging();
  EXPECT_EQ(logPath(), "C:\\tools\\hivetrim.log");
  EXPECT_TRUE(fileSystem.calls().empty());
  EXPECT_EQ(console.errorWrites(), 0);
  EXPECT_EQ(console.modeSwitches(), 0);
  EXPECT_EQ(clock.localReads(), 0);
}

TEST_F(LogSetupTest, TheWorkedExampleGoesToTheFileAndThenToTheConsole) {
  setUpLogging();
  base.deriveLogger({{"event", "main"}}).logAt(Level::info, "Notifications key count: %d", 500);
  const std::string expectedFileLine =
      "time=\"05 Mar 24 09:07 CET\" level=info msg=\"Notifications key count: 500\" event=main\n";
  EXPECT_THAT(fileLines(), ElementsAre(expectedFileLine));
  EXPECT_THAT(consoleAtFileWrites(), ElementsAre(""));  // nothing on the console yet
  EXPECT_EQ(console.error(), "\x1b[36mINFO\x1b[0m[05 Mar 24 09:07 CET] Notifications key count: 500" +
                                 std::string(18, ' ') + "\x1b[36mevent\x1b[0m=main\n");
  EXPECT_EQ(console.errorWrites(), 1);
  EXPECT_EQ(clock.localReads(), 1);  // one time for both lines
}

TEST_F(LogSetupTest, BothLinesShowTheOneTimeOfTheRecord) {
  setUpLogging();
  clock.setLocal({{2024, 10, 27, 2, 30, 59, 999}, "", 120});
  base.logAt(Level::warning, "x");
  ASSERT_EQ(fileLines().size(), 1u);
  EXPECT_THAT(fileLines()[0], testing::StartsWith("time=\"27 Oct 24 02:30 +0200\" level=warning msg=x\n"));
  EXPECT_THAT(console.error(), testing::HasSubstr("[27 Oct 24 02:30 +0200]"));
}

TEST_F(LogSetupTest, TheFileSeesTheMessageBeforeTheConsoleDropsItsLineFeed) {
  setUpLogging();
  base.logAt(Level::info, "done\n");
  EXPECT_THAT(fileLines(), ElementsAre("time=\"05 Mar 24 09:07 CET\" level=info msg=\"done\\n\"\n"));
  EXPECT_EQ(console.error(), "\x1b[36mINFO\x1b[0m[05 Mar 24 09:07 CET] done" + std::string(40, ' ') + " \n");
}

TEST_F(LogSetupTest, EveryLevelUpToInfoReachesTheFile) {
  setUpLogging();
  for (Level level : {Level::panic, Level::fatal, Level::error, Level::warning, Level::info}) base.logAt(level, "m");
  const std::vector<std::string> lines = fileLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0], testing::HasSubstr(" level=panic "));
  EXPECT_THAT(lines[3], testing::HasSubstr(" level=warning "));
  EXPECT_THAT(lines[4], testing::HasSubstr(" level=info "));
}

TEST_F(LogSetupTest, ADroppedDebugRecordReachesNoSinkAndLeavesTheConsoleMode) {
  setUpLogging();
  base.deriveLogger({{"event", "main"}}).logAt(Level::debug, "Startting cleanup process...");
  base.logAt(Level::trace, "t");
  EXPECT_TRUE(fileLines().empty());
  EXPECT_EQ(console.errorWrites(), 0);
  EXPECT_EQ(console.modeSwitches(), 0);
}

TEST_F(LogSetupTest, TheConsoleModeIsSwitchedOncePerLayout) {
  setUpLogging();
  base.logAt(Level::info, "first");
  EXPECT_EQ(console.modeSwitches(), 2);  // the file's plain layout, then the console's
  base.logAt(Level::info, "second");
  base.logAt(Level::error, "third");
  EXPECT_EQ(console.modeSwitches(), 2);
}

TEST_F(LogSetupTest, AFailedFileWriteChangesNothingOnTheConsole) {
  setUpLogging();
  fileSystem.fail(fakes::FsOp::write, "C:\\tools\\hivetrim.log");
  base.logAt(Level::info, "Notifications key count: %d", 500);
  EXPECT_TRUE(fileLines().empty());
  EXPECT_EQ(console.errorWrites(), 1);
  EXPECT_EQ(console.error(),
            "\x1b[36mINFO\x1b[0m[05 Mar 24 09:07 CET] Notifications key count: 500" + std::string(16, ' ') + " \n");
}

TEST_F(LogSetupTest, AFatalRecordReachesTheFileThenTheConsoleThenEndsTheProcess) {
  setUpLogging();
  logging::Logger runLogger = base.deriveLogger({{"event", "main"}});
  int status = -1;
  try {
    runLogger.logFatal("Notifications key can't be opened: %v", "Access is denied.");
  } catch (const fakes::ProcessExit& exit) {
    status = exit.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_THAT(fileLines(), ElementsAre("time=\"05 Mar 24 09:07 CET\" level=fatal "
                                       "msg=\"Notifications key can't be opened: Access is denied.\" event=main\n"));
  EXPECT_THAT(consoleAtFileWrites(), ElementsAre(""));
  EXPECT_THAT(console.error(), testing::StartsWith("\x1b[31mFATA\x1b[0m"));
}

TEST_F(LogSetupTest, TheLogFileFallsBackBesideTemp) {
  env.executablePath_ = std::nullopt;
  env.environment_["temp"] = "C:\\Users\\u\\AppData\\Local\\Temp";
  setUpLogging();
  EXPECT_EQ(logPath(), "C:\\Users\\u\\AppData\\Local\\hivetrim.log");
}

}  // namespace
