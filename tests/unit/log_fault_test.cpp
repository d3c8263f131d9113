// The log directory failing at each of its file-system steps, under the real
// logging set-up: the console shows every record as if nothing had failed,
// says nothing about the file, and later records reach the file again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "logging/backup_stamp.h"
#include "logging/log_setup.h"
#include "logging/rotating_log_file.h"
#include "test_support.h"

namespace {

using fakes::FakeFileSystem;
using fakes::FsOp;
using logging::Level;
using logging::RotatingLogFile;
using testing::ElementsAre;

constexpr std::int64_t kMax = RotatingLogFile::kMaxSize;
constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;
const std::string kDirectory = "C:\\tools";
const std::string kLog = "C:\\tools\\hivetrim.log";
const std::string kLock = kLog + ".lock";  // the writers' locks are on it
const std::int64_t kNow = fakes::FakeClock::kUtcMilliseconds;

std::string backupAt(std::int64_t milliseconds) {
  return "C:\\tools\\hivetrim-" + logging::formatBackupStamp(milliseconds) + ".log";
}
const std::string kBackup = backupAt(kNow);

// The plain line of record `i`, as the program logs it.
std::string line(int i) {
  return "time=\"05 Mar 24 09:07 CET\" level=info msg=\"record " + std::to_string(i) + "\" event=main\n";
}
const auto kLineLength = static_cast<std::int64_t>(line(1).size());

std::string lines(std::initializer_list<int> records) {
  std::string text;
  for (const int i : records) text += line(i);
  return text;
}

// The real set-up on the fake file system, behind a BaseLogger with a fake
// console: the program's logging with nothing but the platform faked.
class LoggedProgram : public support::FakeLogging {
 public:
  LoggedProgram() : file_(logging::setUpLogging(base, env, console, fileSystem, clock)) {}

  void log(int i) { runLogger.logAt(Level::info, "record %d", i); }
  void waitForRetention() { file_.waitForRetention(); }

 private:
  RotatingLogFile& file_;  // kept by the base logger
};

// What standard error shows for records 1 to `count` when nothing fails.
std::string consoleWithoutFaults(int count) {
  LoggedProgram program;
  for (int i = 1; i <= count; ++i) program.log(i);
  return program.console.error();
}

void expectConsoleUnaffected(const LoggedProgram& program, int records) {
  EXPECT_EQ(program.console.error(), consoleWithoutFaults(records));
  EXPECT_EQ(program.console.errorWrites(), records);
  EXPECT_EQ(program.console.output(), "");
}

// A log file that the next record of kLineLength bytes rotates when it is
// found at the first record.
std::string fullLog() { return std::string(static_cast<std::size_t>(kMax - kLineLength / 2), 'o'); }
// One that takes one record and then rotates at the next.
std::string nearlyFullLog() { return std::string(static_cast<std::size_t>(kMax - kLineLength - kLineLength / 2), 'n'); }

struct FileState {
  std::string path;
  std::optional<std::string> contents;  // nothing: the file must not exist
};

struct FaultCase {
  const char* what;
  std::function<void(FakeFileSystem&)> prepare;  // the directory before the run, and the fault
  std::vector<FileState> after;                  // after records 1 to 3
};

const std::vector<FaultCase>& faultCases() {
  static const std::vector<FaultCase> cases = {
      {"the first query fails: that record is lost, the next one creates the file",
       [](FakeFileSystem& fs) { fs.fail(FsOp::query, kLog, 1); },
       {{kLog, lines({2, 3})}, {kBackup, std::nullopt}}},
      {"the existing file cannot be opened for appending: it is moved aside, no record is lost",
       [](FakeFileSystem& fs) {
         fs.addFile(kLog, "old\n");
         fs.fail(FsOp::openForAppend, kLog, 1);
       },
       {{kLog, lines({1, 2, 3})}, {kBackup, "old\n"}}},
      {"the directory cannot be created: that record is lost, the next one creates it",
       [](FakeFileSystem& fs) { fs.fail(FsOp::createDirectories, kDirectory, 1); },
       {{kLog, lines({2, 3})}}},
      {"the close before a rotation fails: that record is lost, the next one rotates the file found",
       [](FakeFileSystem& fs) {
         fs.addFile(kLog, nearlyFullLog());
         fs.fail(FsOp::close, kLog, 1);
       },
       {{kLog, lines({3})}, {kBackup, nearlyFullLog() + line(1)}}},
      {"the rename at the first record fails: that record goes to the full log, the next one moves it aside",
       [](FakeFileSystem& fs) {
         fs.addFile(kLog, fullLog());
         fs.fail(FsOp::rename, kLog, 1);
       },
       {{kLog, lines({2, 3})}, {kBackup, fullLog() + line(1)}}},
      {"the rename of a running file fails: that record goes to the full log, the next one moves it aside",
       [](FakeFileSystem& fs) {
         fs.addFile(kLog, nearlyFullLog());
         fs.fail(FsOp::rename, kLog, 1);
       },
       {{kLog, lines({3})}, {kBackup, nearlyFullLog() + lines({1, 2})}}},
      {"a new file cannot be created: that record is lost, the next one creates it",
       [](FakeFileSystem& fs) { fs.fail(FsOp::create, kLog, 1); },
       {{kLog, lines({2, 3})}}},
      {"the file after a rotation cannot be created: that record is lost, the next one creates it",
       [](FakeFileSystem& fs) {
         fs.addFile(kLog, fullLog());
         fs.fail(FsOp::create, kLog, 1);
       },
       {{kLog, lines({2, 3})}, {kBackup, fullLog()}}},
      {"a write fails part-way: the part stays, the next records follow it",
       [](FakeFileSystem& fs) { fs.fail(FsOp::write, kLog, 1, 9); },
       {{kLog, line(1).substr(0, 9) + lines({2, 3})}}},
      {"a write fails outright: that record is lost, the next ones are written",
       [](FakeFileSystem& fs) { fs.fail(FsOp::write, kLog, 1); },
       {{kLog, lines({2, 3})}}},
      {"every write fails: nothing is written, and the console still shows all",
       [](FakeFileSystem& fs) { fs.fail(FsOp::write, kLog); },
       {{kLog, ""}}},
      {"the directory can never be created: no file, and the console still shows all",
       [](FakeFileSystem& fs) { fs.fail(FsOp::createDirectories, kDirectory); },
       {{kLog, std::nullopt}}},
  };
  return cases;
}

TEST(LogFileFaults, EachFailingStepLeavesTheConsoleAloneAndTheFileRecovers) {
  for (const FaultCase& c : faultCases()) {
    SCOPED_TRACE(c.what);
    auto program = std::make_unique<LoggedProgram>();
    FakeFileSystem& fs = program->fileSystem;
    c.prepare(fs);
    for (int i = 1; i <= 3; ++i) program->log(i);
    program->waitForRetention();
    expectConsoleUnaffected(*program, 3);
    for (const FileState& file : c.after) EXPECT_EQ(fs.contents(file.path), file.contents) << file.path;
    EXPECT_EQ(fs.misusedHandles(), 0);
    EXPECT_EQ(support::handlesOpenOnceGone(std::move(program)), 0u);
  }
}

TEST(LogFileFaults, AFailedListingRemovesNothingAndTheNextPassPrunes) {
  LoggedProgram program;
  FakeFileSystem& fs = program.fileSystem;
  fs.addFile(kLog, nearlyFullLog());
  fs.addFile(backupAt(kNow - 2 * kDay), "older\n");
  fs.addFile(backupAt(kNow - 1 * kDay), "old\n");
  fs.fail(FsOp::list, kDirectory, 1);
  program.log(1);  // appended; its pass cannot list the directory
  program.waitForRetention();
  EXPECT_THAT(fs.files(), ElementsAre(backupAt(kNow - 2 * kDay), backupAt(kNow - 1 * kDay), kLog, kLock));
  program.log(2);  // rotates, and its pass keeps only the newest backup
  program.waitForRetention();
  EXPECT_THAT(fs.files(), ElementsAre(kBackup, kLog, kLock));
  EXPECT_EQ(fs.contents(kLog), line(2));
  expectConsoleUnaffected(program, 2);
}

TEST(LogFileFaults, AFailedRemovalLeavesThatBackupAndRemovesTheOthers) {
  LoggedProgram program;
  FakeFileSystem& fs = program.fileSystem;
  fs.addFile(kLog, fullLog());
  fs.addFile(backupAt(kNow - 3 * kDay), "oldest\n");
  fs.addFile(backupAt(kNow - 2 * kDay), "older\n");
  fs.addFile(backupAt(kNow - 1 * kDay), "old\n");
  fs.fail(FsOp::remove, backupAt(kNow - 2 * kDay));
  program.log(1);  // rotates at once
  program.waitForRetention();
  EXPECT_THAT(fs.files(), ElementsAre(backupAt(kNow - 2 * kDay), kBackup, kLog, kLock));
  expectConsoleUnaffected(program, 1);
}

// A log found with security that the run may not change: the record that
// found it is written, and a warning record follows it, once, in the file and
// on the console alike. The warning comes out of the log file's own write, so
// it must reach the sinks after that write, not from inside it: the file
// sink holds its lock there, and a record logged from it would wait for it.
TEST(LogFileFaults, ALogWhoseSecurityCannotBeSetWarnsOnceAfterTheRecordThatFoundIt) {
  LoggedProgram program;
  FakeFileSystem& fs = program.fileSystem;
  fs.addFile(kLog, "before\n");
  fs.fail(FsOp::restrict, kLog, FakeFileSystem::kAlways, 0, platform::kErrorAccessDenied);
  program.log(1);
  program.log(2);
  const std::string warning = "Log file's security can't be set: C:\\tools\\hivetrim.log: winapi error #5";
  EXPECT_THAT(program.messagesAt(Level::warning), ElementsAre(warning));
  EXPECT_EQ(fs.contents(kLog), "before\n" + line(1) +
                                   "time=\"05 Mar 24 09:07 CET\" level=warning msg=\"Log file's security can't be "
                                   "set: C:\\\\tools\\\\hivetrim.log: winapi error #5\"\n" +
                                   line(2));
  const std::vector<std::string> consoleLines = support::linesWithoutFeeds(program.console.error());
  ASSERT_EQ(consoleLines.size(), 3u) << program.console.error();
  EXPECT_THAT(consoleLines[0], testing::HasSubstr("record 1"));
  EXPECT_THAT(consoleLines[1], testing::HasSubstr("WARN"));
  EXPECT_THAT(consoleLines[1], testing::HasSubstr(warning));
  EXPECT_THAT(consoleLines[2], testing::HasSubstr("record 2"));
}

// The writer's own calls, which come one after another on the logging
// thread; the retention task's listings and removals come on its own. An
// unlock cannot fail, nor can the query of the drive; a log whose security
// cannot be set costs no record but brings a record of its own
// (ALogWhoseSecurityCannotBeSetWarnsOnceAfterTheRecordThatFoundIt).
bool isWriterCall(FsOp op) {
  return op != FsOp::list && op != FsOp::remove && op != FsOp::unlock && op != FsOp::driveQuery && op != FsOp::restrict;
}

struct StartingState {
  const char* what;
  std::function<void(FakeFileSystem&)> prepare;
  bool oldBackups;  // two backups, of which every pass removes the older
};

// Failures that cost no record: a file that cannot be appended to is moved
// aside, a log that cannot be moved aside is appended to, and a lock that
// cannot be had leaves the writer to append alone. The read-only log found by
// the first record refuses the last two (it cannot be appended to, and only
// the holder of the log's lock may move it aside), and its records go to a
// file of their own instead.
bool losesNoRecord(const fakes::FsCall& failed) {
  return failed.op == FsOp::openForAppend || failed.op == FsOp::rename || failed.op == FsOp::lock;
}

const std::vector<StartingState>& startingStates() {
  static const std::vector<StartingState> states = {
      {"a log that the third record rotates, and two backups",
       [](FakeFileSystem& fs) {
         fs.addFile(kLog, std::string(static_cast<std::size_t>(kMax - 2 * kLineLength - kLineLength / 2), 'p'));
         fs.addFile(backupAt(kNow - 2 * kDay), "older\n");
         fs.addFile(backupAt(kNow - 1 * kDay), "old\n");
       },
       true},
      {"no directory yet", [](FakeFileSystem&) {}, false},
      {"a read-only log, which is moved aside", [](FakeFileSystem& fs) { fs.addFile(kLog, "read-only\n", 0444); },
       false},
  };
  return states;
}

// Every call the writer makes fails in turn, once. Whatever failed, the
// console is the same, the record being written is lost (unless only the
// open for appending failed, when the file is moved aside and the record goes
// to a new one, or the move aside failed, when the record goes to the log as
// it is or to a file of its own, or a lock could not be had) and every other
// record lands whole and in order.
//
// Fails the writer's k-th call for k = 1, 2, ... from `state` until a run
// makes fewer calls than k.
void sweepWriterCalls(const StartingState& state, std::uint64_t& faultsInjected, std::set<FsOp>& opsFailed) {
  constexpr int kRecords = 6;
  for (int k = 1;; ++k) {
    auto owned = std::make_unique<LoggedProgram>();
    LoggedProgram& program = *owned;
    FakeFileSystem& fs = program.fileSystem;
    state.prepare(fs);
    const std::string original = fs.contents(kLog).value_or("");
    int writerCalls = 0;
    int record = 0;
    std::optional<FsOp> failed;
    fakes::FsCall failedCall;
    int failedRecord = 0;
    fs.setBeforeCall([&](const fakes::FsCall& call) {
      if (!isWriterCall(call.op) || ++writerCalls != k) return;
      failed = call.op;
      failedCall = call;
      failedRecord = record;
      fs.fail(call.op, call.path, 1);
    });
    for (record = 1; record <= kRecords; ++record) program.log(record);
    program.waitForRetention();
    fs.setBeforeCall(nullptr);
    if (!failed) {  // past the writer's last call
      EXPECT_EQ(support::handlesOpenOnceGone(std::move(owned)), 0u);
      return;
    }
    SCOPED_TRACE(testing::Message() << "writer call " << k << ", at record " << failedRecord
                                    << ", failed: " << failedCall.text());
    ++faultsInjected;
    opsFailed.insert(*failed);

    expectConsoleUnaffected(program, kRecords);
    EXPECT_EQ(fs.misusedHandles(), 0);
    // What the files made under backup names (a backup, a file that took
    // the records in the log's place), in the order of their names, and the
    // log hold beyond the log found at the start.
    std::string written;
    for (std::int64_t step = 0; step < 4; ++step) {
      const std::string made = fs.contents(backupAt(kNow + step)).value_or("");
      written += made.starts_with(original) ? made.substr(original.size()) : made;
    }
    const std::string log = fs.contents(kLog).value_or("");
    written += log.starts_with(original) ? log.substr(original.size()) : log;
    std::string expected;
    for (int i = 1; i <= kRecords; ++i) {
      if (i != failedRecord || losesNoRecord(failedCall)) expected += line(i);
    }
    EXPECT_EQ(written, expected);
    // Every pass finds more than one backup, so the oldest is always gone.
    if (state.oldBackups) {
      EXPECT_EQ(fs.contents(backupAt(kNow - 2 * kDay)), std::nullopt);
    }
    // Whatever failed, every file and lock the writer opened had an owner.
    EXPECT_EQ(support::handlesOpenOnceGone(std::move(owned)), 0u);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(LogFileFaults, EveryCallOfTheWriterFailingInTurn) {
  std::uint64_t faultsInjected = 0;
  std::set<FsOp> opsFailed;
  for (const StartingState& state : startingStates()) {
    SCOPED_TRACE(state.what);
    sweepWriterCalls(state, faultsInjected, opsFailed);
    if (HasFailure()) return;
  }
  EXPECT_EQ(opsFailed, (std::set<FsOp>{FsOp::query, FsOp::openForAppend, FsOp::create, FsOp::createDirectories,
                                       FsOp::write, FsOp::close, FsOp::rename, FsOp::lock}));
  std::cout << "[ faults   ] " << faultsInjected << " file-system faults injected into the writer\n";
  RecordProperty("faults_injected", static_cast<int>(faultsInjected));
}

}  // namespace
