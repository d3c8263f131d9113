#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "fake_file_system.h"
#include "fake_platform.h"
#include "logging/backup_stamp.h"
#include "logging/rotating_log_file.h"

namespace {

using fakes::FakeFileSystem;
using fakes::FsOp;
using logging::RotatingLogFile;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr std::int64_t kMax = RotatingLogFile::kMaxSize;
constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

const std::string kLog = "C:\\tools\\hivetrim.log";
// The file beside it that the writers' locks are on.
const std::string kLock = "C:\\tools\\hivetrim.log.lock";
// The FakeClock's time, 2024-03-05T14:07:09.123Z, as a backup of kLog.
const std::string kBackup = "C:\\tools\\hivetrim-2024-03-05T14-07-09.123.log";
const std::int64_t kNow = fakes::FakeClock::kUtcMilliseconds;

// A record of `length` bytes ending in a line feed.
std::string record(std::int64_t length, char fill = 'r') {
  std::string bytes(static_cast<std::size_t>(length), fill);
  if (length > 0) bytes.back() = '\n';
  return bytes;
}

std::string backupAt(std::int64_t milliseconds, const std::string& extension = ".log") {
  return "C:\\tools\\hivetrim-" + logging::formatBackupStamp(milliseconds) + extension;
}

// The calls a writer makes, as FakeFileSystem texts.
const std::string kQuery = "query " + kLog;
const std::string kAppend = "append " + kLog;
const std::string kMkdirs = "mkdirs C:\\tools 0755";
const std::string kRename = "rename " + kLog + " " + kBackup;
const std::string kClose = "close " + kLog;
std::string create(const char* permission = "0600") { return "create " + kLog + " " + permission; }
std::string write(std::int64_t length) { return "write " + kLog + " " + std::to_string(length); }

class RotatingLogFileTest : public testing::Test {
 protected:
  // The writer's own calls, leaving out those of the retention task.
  std::vector<std::string> writerCalls() const {
    return fs.callTexts({FsOp::query, FsOp::openForAppend, FsOp::create, FsOp::createDirectories, FsOp::write,
                         FsOp::close, FsOp::rename});
  }
  // The writer's calls since the last time this was asked.
  std::vector<std::string> newWriterCalls() {
    std::vector<std::string> calls = writerCalls();
    std::vector<std::string> fresh(calls.begin() + static_cast<std::ptrdiff_t>(seenCalls_), calls.end());
    seenCalls_ = calls.size();
    return fresh;
  }
  // What the retention passes removed once they have all run.
  std::vector<std::string> removals() {
    writer->waitForRetention();
    return fs.callTexts({FsOp::remove});
  }
  void expectWritten(const std::string& bytes) {
    const platform::WriteResult outcome = writer->write(bytes);
    EXPECT_EQ(outcome.written, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(outcome.error, std::nullopt);
  }

  FakeFileSystem fs;
  fakes::FakeClock clock;
  std::unique_ptr<RotatingLogFile> writer = std::make_unique<RotatingLogFile>(kLog, fs, clock);

 private:
  std::size_t seenCalls_ = 0;
};

// --- Sizes and rotation ---

struct SizeCase {
  const char* name;
  std::optional<std::int64_t> existingSize;  // a log file there before the first record
  std::vector<std::int64_t> records;
  std::vector<bool> rotatesBefore;  // per record
  std::int64_t finalSize;
};

TEST_F(RotatingLogFileTest, RotatesOnlyWhenARecordWouldPassTheMaximum) {
  const SizeCase cases[] = {
      {"the maximum after one byte rotates first, and so does the next byte", {}, {1, kMax, 1}, {false, true, true}, 1},
      {"the maximum into a new empty file fits", {}, {kMax, 1}, {false, true}, 1},
      {"the maximum after an empty record fits", {}, {0, kMax}, {false, false}, kMax},
      {"a running file may reach the maximum exactly", {}, {kMax - 100, 100, 1}, {false, false, true}, 1},
      {"an existing file is moved aside when the record would reach the maximum", kMax - 100, {100}, {true}, 100},
      {"an existing file below it is appended to from its size", kMax - 100, {99, 1, 1}, {false, false, true}, 1},
      {"an existing file over the maximum", kMax + 5, {1}, {true}, 1},
      {"an existing empty file and a record of the maximum", 0, {kMax}, {true}, kMax},
      {"an existing empty file and a small record", 0, {10}, {false}, 10},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem caseFs;
    if (c.existingSize) caseFs.addFile(kLog, std::string(static_cast<std::size_t>(*c.existingSize), 'o'));
    RotatingLogFile caseWriter(kLog, caseFs, clock);
    std::size_t renames = 0;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      const platform::WriteResult outcome = caseWriter.write(record(c.records[i]));
      EXPECT_EQ(outcome.written, c.records[i]);
      EXPECT_EQ(outcome.error, std::nullopt);
      const std::size_t renamesNow = caseFs.callTexts({FsOp::rename}).size();
      EXPECT_EQ(renamesNow > renames, c.rotatesBefore[i]) << "record " << i;
      renames = renamesNow;
    }
    EXPECT_EQ(caseFs.contents(kLog).value_or("").size(), static_cast<std::size_t>(c.finalSize));
    EXPECT_EQ(caseFs.misusedHandles(), 0);
  }
}

TEST_F(RotatingLogFileTest, ARecordOverTheMaximumIsRefusedWithoutTouchingAnything) {
  const platform::WriteResult refused = writer->write(record(kMax + 1));
  EXPECT_EQ(refused.written, 0);
  EXPECT_TRUE(refused.error.has_value());
  writer->waitForRetention();
  EXPECT_THAT(fs.calls(), IsEmpty());  // nothing opened, and no retention pass

  expectWritten("first\n");
  EXPECT_THAT(newWriterCalls(), ElementsAre(kQuery, kMkdirs, kQuery, create(), write(6)));
  EXPECT_EQ(writer->write(record(kMax + 1)).written, 0);
  EXPECT_THAT(newWriterCalls(), IsEmpty());
  expectWritten("second\n");
  EXPECT_EQ(fs.contents(kLog), "first\nsecond\n");
}

TEST_F(RotatingLogFileTest, AnExistingFileIsMovedAsideWithItsPermissionAndOnlyTheNewestBackupStays) {
  const std::string older = backupAt(kNow - kDay);
  fs.addFile(older, "older backup\n");
  fs.addFile(kLog, record(kMax - 2, 'o'), 0640);
  expectWritten("r\n");
  EXPECT_THAT(writerCalls(), ElementsAre(kQuery, kMkdirs, kQuery, kRename, create("0640"), write(2)));
  EXPECT_TRUE(fs.contents(kBackup) == record(kMax - 2, 'o'));  // not printed when it fails: 10 MiB
  EXPECT_EQ(fs.contents(kLog), "r\n");
  EXPECT_EQ(fs.permission(kLog), 0640u);
  EXPECT_THAT(removals(), ElementsAre("remove " + older));
  EXPECT_THAT(fs.files(), ElementsAre(kBackup, kLog, kLock));
}

// A backup name is never used twice: a file that has it (a backup made by
// hand, or one of a clock set back) keeps its records, and the log moves to
// the next free millisecond's name.
TEST_F(RotatingLogFileTest, AFileTakingTheBackupNameKeepsItAndTheLogTakesTheNextMillisecond) {
  fs.addFile(kBackup, "made by hand\n");
  fs.fail(FsOp::remove, kBackup);  // the pass that follows would remove the older backup
  fs.addFile(kLog, record(kMax, 'o'));
  expectWritten("r\n");
  EXPECT_THAT(writerCalls(), ElementsAre(kQuery, kMkdirs, kQuery, kRename, "rename " + kLog + " " + backupAt(kNow + 1),
                                         create("0644"), write(2)));
  EXPECT_EQ(fs.contents(kBackup), "made by hand\n");
  EXPECT_TRUE(fs.contents(backupAt(kNow + 1)) == record(kMax, 'o'));
  EXPECT_EQ(fs.contents(kLog), "r\n");
  EXPECT_THAT(removals(), testing::Contains("remove " + kBackup));  // tried, and refused
  EXPECT_THAT(removals(), testing::Not(testing::Contains("remove " + backupAt(kNow + 1))));
}

// Two rotations within one millisecond, as where the system's clock moves
// in steps of 15.6 ms: each backup keeps its own records, under a name
// retention still reads.
TEST_F(RotatingLogFileTest, TwoRotationsInOneMillisecondKeepBothBackups) {
  fs.fail(FsOp::remove, kBackup);
  expectWritten(record(kMax, 'a'));
  expectWritten(record(kMax, 'b'));  // rotates
  expectWritten(record(kMax, 'c'));  // rotates again, the clock standing still
  EXPECT_TRUE(fs.contents(kBackup) == record(kMax, 'a'));
  EXPECT_TRUE(fs.contents(backupAt(kNow + 1)) == record(kMax, 'b'));
  EXPECT_TRUE(fs.contents(kLog) == record(kMax, 'c'));
  EXPECT_THAT(fs.callTexts({FsOp::rename}), ElementsAre(kRename, kRename, "rename " + kLog + " " + backupAt(kNow + 1)));
  // The pass after the second rotation keeps the newer backup and tries the
  // older one: both are backups to it.
  EXPECT_THAT(removals(), testing::Contains("remove " + kBackup));
  EXPECT_THAT(removals(), testing::Not(testing::Contains("remove " + backupAt(kNow + 1))));
}

// Whatever takes a backup name, a file or a directory, and whatever the
// log is: a taken name moves on to the next free millisecond, so that the
// backup keeps a name that retention knows.
TEST_F(RotatingLogFileTest, ATakenNameMovesTheLogToTheNextFreeMillisecond) {
  const struct {
    const char* name;
    bool logIsDirectory;
    std::vector<bool> takenByDirectory;  // from the clock's millisecond on: a directory, or else a file
  } cases[] = {
      {"a file log, two directories on its names", false, {true, true}},
      {"a file log, a file and a directory on its names", false, {false, true}},
      {"a directory log, a file and a directory on its names", true, {false, true}},
      {"a directory log, a file on its name", true, {false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem caseFs;
    for (std::size_t i = 0; i < c.takenByDirectory.size(); ++i) {
      const std::string taken = backupAt(kNow + static_cast<std::int64_t>(i));
      if (c.takenByDirectory[i]) {
        caseFs.addDirectory(taken);
      } else {
        caseFs.addFile(taken, "made by hand\n");
        caseFs.fail(FsOp::remove, taken);
      }
    }
    const std::string inner = c.logIsDirectory ? "\\inner.txt" : "";
    caseFs.addFile(kLog + inner, record(kMax, 'o'));
    RotatingLogFile caseWriter(kLog, caseFs, clock);
    const platform::WriteResult outcome = caseWriter.write("r\n");
    EXPECT_EQ(outcome.written, 2);
    EXPECT_EQ(outcome.error, std::nullopt);
    std::vector<std::string> renames;
    for (std::size_t i = 0; i <= c.takenByDirectory.size(); ++i) {
      renames.push_back("rename " + kLog + " " + backupAt(kNow + static_cast<std::int64_t>(i)));
    }
    EXPECT_THAT(caseFs.callTexts({FsOp::rename}), ElementsAreArray(renames));
    const std::string moved = backupAt(kNow + static_cast<std::int64_t>(c.takenByDirectory.size()));
    EXPECT_TRUE(caseFs.contents(moved + inner) == record(kMax, 'o'));
    EXPECT_EQ(caseFs.contents(kLog), "r\n");
    for (std::size_t i = 0; i < c.takenByDirectory.size(); ++i) {
      if (!c.takenByDirectory[i]) {
        EXPECT_EQ(caseFs.contents(backupAt(kNow + static_cast<std::int64_t>(i))), "made by hand\n");
      }
    }
    // The backup just made is the one the passes keep (the first pass may
    // list the directory before the rename or after it).
    caseWriter.waitForRetention();
    EXPECT_THAT(caseFs.callTexts({FsOp::remove}), testing::Not(testing::Contains("remove " + moved)));
  }
}

// A retention pass may remove the backup whose name the rename found taken
// before the writer does anything more: the name was still taken, so the
// log moves on all the same.
TEST_F(RotatingLogFileTest, ATakenBackupNameFreedRightAfterTheFailedRenameStillMovesTheLogOn) {
  fs.addFile(kBackup, "made by hand\n");
  fs.addFile(kLog + "\\inner.txt", "inside\n");  // a directory at the log's path
  // The writer's next call after the rename removes the backup; the
  // retention task's calls, which run the hook too, are left alone.
  std::atomic<std::thread::id> renamer;
  bool removed = false;  // the writer's thread alone
  fs.setBeforeCall([&](const fakes::FsCall& call) {
    if (call.op == FsOp::rename && call.detail == kBackup) {
      renamer = std::this_thread::get_id();
    } else if (renamer.load() == std::this_thread::get_id() && !removed) {
      removed = true;
      EXPECT_TRUE(fs.removeFile(kBackup).ok());
    }
  });
  expectWritten("r\n");
  EXPECT_TRUE(removed);
  EXPECT_EQ(fs.contents(backupAt(kNow + 1) + "\\inner.txt"), "inside\n");
  EXPECT_TRUE(fs.contents(kLog) == "r\n");
  writer.reset();  // its retention task may still run the hook, which refers to these locals
}

TEST_F(RotatingLogFileTest, ADirectoryAtTheLogsPathIsMovedAsideWithWhatItHolds) {
  fs.addFile(kLog + "\\inner.txt", "inside\n");
  expectWritten("r\n");
  EXPECT_EQ(fs.contents(kBackup + "\\inner.txt"), "inside\n");
  EXPECT_EQ(fs.contents(kLog), "r\n");
}

TEST_F(RotatingLogFileTest, AFileThatCannotBeAppendedToIsMovedAsideAndItsReadOnlinessCarriedOver) {
  fs.addFile(kLog, "read-only\n", 0444);
  expectWritten("new\n");
  EXPECT_THAT(writerCalls(), ElementsAre(kQuery, kAppend, kMkdirs, kQuery, kRename, create("0444"), write(4)));
  EXPECT_EQ(fs.contents(kBackup), "read-only\n");
  EXPECT_EQ(fs.permission(kBackup), 0444u);
  EXPECT_EQ(fs.contents(kLog), "new\n");
  EXPECT_EQ(fs.permission(kLog), 0444u);
  expectWritten("more\n");
  EXPECT_EQ(fs.contents(kLog), "new\nmore\n");
}

TEST_F(RotatingLogFileTest, AMissingDirectoryIsCreatedWithTheFirstRecord) {
  RotatingLogFile deep("/var/log/hivetrim/hivetrim.log", fs, clock);
  const platform::WriteResult outcome = deep.write("x\n");
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(fs.contents("/var/log/hivetrim/hivetrim.log"), "x\n");
  EXPECT_THAT(fs.callTexts({FsOp::createDirectories}), ElementsAre("mkdirs /var/log/hivetrim 0755"));
}

// --- Who may open the log's files ---

// On a folder of this machine the files the writer makes open only to the
// local system account, Administrators and their maker; on a share (a UNC
// path, or a drive the system calls remote) they take the share's security,
// which lets every machine that writes there in. The path's form decides
// without asking where it can; a drive letter, and a path on the current
// directory's drive, take the system's word for the drive's root.
TEST(LogFileSecurity, TheFilesAreRestrictedOnADriveOfThisMachineAndInheritedOnAShare) {
  const struct {
    const char* path;
    const char* remoteDrive;  // the one drive the system calls remote, if any
    std::vector<std::string> asked;
    bool restricted;
  } cases[] = {
      {"C:\\tools\\hivetrim.log", nullptr, {"drive C:\\"}, true},
      {"C:\\tools\\hivetrim.log", "Z:\\", {"drive C:\\"}, true},
      {"Z:\\tools\\hivetrim.log", "Z:\\", {"drive Z:\\"}, false},
      {"z:/tools/hivetrim.log", "Z:\\", {"drive z:\\"}, false},
      {"C:hivetrim.log", "C:\\", {"drive C:\\"}, false},
      {"\\\\?\\C:\\tools\\hivetrim.log", nullptr, {"drive C:\\"}, true},
      {"\\\\.\\Z:\\tools\\hivetrim.log", "Z:\\", {"drive Z:\\"}, false},
      {"\\\\?\\Volume{5c1e8d3a-0000-0000-0000-100000000000}\\hivetrim.log",
       nullptr,
       {"drive \\\\?\\Volume{5c1e8d3a-0000-0000-0000-100000000000}\\"},
       true},
      {"hivetrim.log", nullptr, {"drive "}, true},
      {"hivetrim.log", "", {"drive "}, false},
      {"\\tools\\hivetrim.log", "", {"drive "}, false},
      {"\\\\server\\share\\tools\\hivetrim.log", nullptr, {}, false},
      {"//server/share/hivetrim.log", nullptr, {}, false},
      {"\\\\?\\UNC\\server\\share\\hivetrim.log", nullptr, {}, false},
      {"\\\\?\\unc\\server\\share\\hivetrim.log", nullptr, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path
                                    << (c.remoteDrive ? std::string(" with ") + c.remoteDrive + " remote" : ""));
    FakeFileSystem fs;
    fakes::FakeClock clock;
    if (c.remoteDrive) fs.setRemoteDrive(c.remoteDrive);
    const logging::LogFileNames names = logging::LogFileNames::of(c.path);
    {
      RotatingLogFile writer(c.path, fs, clock);
      EXPECT_EQ(writer.write("first\n").error, std::nullopt);
      EXPECT_EQ(writer.write("second\n").error, std::nullopt);
    }
    EXPECT_THAT(fs.callTexts({FsOp::driveQuery}), ElementsAreArray(c.asked)) << "asked once, at the first record";
    EXPECT_EQ(fs.contents(c.path), "first\nsecond\n");
    EXPECT_EQ(fs.restricted(c.path), c.restricted);
    EXPECT_EQ(fs.restricted(names.lockFile), c.restricted);
    // A holder of the log's lock, as holdlock is, makes the lock file the same.
    FakeFileSystem other;
    if (c.remoteDrive) other.setRemoteDrive(c.remoteDrive);
    const auto held = RotatingLogFile::lockLog(other, c.path, 0);
    ASSERT_TRUE(held.ok()) << held.error().text;
    EXPECT_EQ(other.restricted(names.lockFile), c.restricted);
  }
}

// A log found with other security (made before the writer restricted its
// files, or by a copy that did not) gets a restricted file's security from
// the writer that holds the log's lock, before it is moved aside, so its
// backup keeps it. A writer without the lock, or on a share, leaves it.
TEST(LogFileSecurity, ALogFoundWithOtherSecurityIsRestrictedByTheHolderOfTheLogsLock) {
  const struct {
    const char* name;
    std::string path;
    std::int64_t size;  // of the log found
    bool lockHeldByOther;
    bool restricted;
  } cases[] = {
      {"a small log", kLog, 100, false, true},
      {"a full log, moved aside", kLog, kMax, false, true},
      {"without the log's lock", kLog, 100, true, false},
      {"on a share", "\\\\server\\logs\\hivetrim.log", 100, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem fs;
    fakes::FakeClock clock;
    fs.addFile(c.path, record(c.size, 'o'));
    ASSERT_EQ(fs.restricted(c.path), false);
    const std::string lockFile = logging::LogFileNames::of(c.path).lockFile;
    if (c.lockHeldByOther) fs.holdLockForever(lockFile, RotatingLogFile::kLogLockSlot);
    RotatingLogFile writer(c.path, fs, clock);
    EXPECT_EQ(writer.write("r\n").error, std::nullopt);
    EXPECT_EQ(fs.callTexts({FsOp::restrict}).size(), c.restricted ? 1u : 0u);
    if (c.size == kMax) {
      EXPECT_EQ(fs.restricted(kBackup), true) << "the backup keeps the log's security";
      EXPECT_EQ(fs.restricted(kLog), true) << "and the new log is made with it";
    } else {
      EXPECT_EQ(fs.restricted(c.path), c.restricted);
    }
    EXPECT_EQ(writer.takeWarning(), std::nullopt);
  }
}

// A log this writer may not give that security (owned by another account
// that grants it no WRITE_DAC) costs no record: the writer says so once,
// naming the file and the system's reason, and goes on.
TEST(LogFileSecurity, ALogWhoseSecurityCannotBeSetBringsOneWarningAndCostsNoRecord) {
  FakeFileSystem fs;
  fakes::FakeClock clock;
  fs.addFile(kLog, "before\n");
  fs.fail(FsOp::restrict, kLog, FakeFileSystem::kAlways, 0, platform::kErrorAccessDenied);
  // The first record opens nothing in the end (the log cannot be appended
  // to, and no new one made), so the second judges the log afresh.
  fs.fail(FsOp::openForAppend, kLog, 1);
  fs.fail(FsOp::createDirectories, "C:\\tools", 1);
  RotatingLogFile writer(kLog, fs, clock);
  EXPECT_TRUE(writer.write("lost\n").error.has_value());
  EXPECT_EQ(writer.takeWarning(), "Log file's security can't be set: C:\\tools\\hivetrim.log: winapi error #5");
  EXPECT_EQ(writer.takeWarning(), std::nullopt);
  EXPECT_EQ(writer.write("first\n").error, std::nullopt);
  EXPECT_EQ(writer.write("second\n").error, std::nullopt);
  EXPECT_EQ(writer.takeWarning(), std::nullopt);
  EXPECT_THAT(fs.callTexts({FsOp::restrict}), ElementsAre("restrict " + kLog, "restrict " + kLog));
  EXPECT_EQ(fs.contents(kLog), "before\nfirst\nsecond\n");
  EXPECT_EQ(fs.restricted(kLog), false);
}

// --- Backup names and where they go ---

TEST(LogFileNames, SplitAtTheLastSeparatorAndJoinWithTheOneThePathUses) {
  const struct {
    const char* path;
    const char* directory;
    const char* baseName;
    const char* stem;
    const char* extension;
    const char* joined;  // "x" in the directory
  } cases[] = {
      {"C:\\tools\\hivetrim.log", "C:\\tools", "hivetrim.log", "hivetrim", ".log", "C:\\tools\\x"},
      {"hivetrim.log", ".", "hivetrim.log", "hivetrim", ".log", ".\\x"},
      {"/var/log/hivetrim.log", "/var/log", "hivetrim.log", "hivetrim", ".log", "/var/log/x"},
      {"C:\\hivetrim.log", "C:\\", "hivetrim.log", "hivetrim", ".log", "C:\\x"},
      {"/hivetrim.log", "/", "hivetrim.log", "hivetrim", ".log", "/x"},
      {"\\\\server\\share\\hivetrim.log", "\\\\server\\share", "hivetrim.log", "hivetrim", ".log",
       "\\\\server\\share\\x"},
      {"logs/sub\\hivetrim", "logs/sub", "hivetrim", "hivetrim", "", "logs/sub\\x"},
      {"C:/tools/archive.tar.gz", "C:/tools", "archive.tar.gz", "archive.tar", ".gz", "C:/tools/x"},
      {"C:hivetrim.log", "C:", "hivetrim.log", "hivetrim", ".log", "C:x"},  // the drive's current directory
  };
  for (const auto& c : cases) {
    const logging::LogFileNames names = logging::LogFileNames::of(c.path);
    EXPECT_EQ(names.path, c.path);
    EXPECT_EQ(names.directory, c.directory) << c.path;
    EXPECT_EQ(names.baseName, c.baseName) << c.path;
    EXPECT_EQ(names.stem, c.stem) << c.path;
    EXPECT_EQ(names.extension, c.extension) << c.path;
    EXPECT_EQ(names.inDirectory("x"), c.joined) << c.path;
  }
}

TEST_F(RotatingLogFileTest, BackupsAreNamedByTheUtcTimeOfTheRotationItself) {
  expectWritten(record(kMax));
  const std::int64_t first = kNow + 5 * kDay + 987;
  clock.setUtcMilliseconds(first);
  expectWritten("a\n");
  clock.setUtcMilliseconds(first + 1);
  expectWritten(record(kMax));
  EXPECT_THAT(fs.callTexts({FsOp::rename}),
              ElementsAre("rename " + kLog + " C:\\tools\\hivetrim-2024-03-10T14-07-10.110.log",
                          "rename " + kLog + " C:\\tools\\hivetrim-2024-03-10T14-07-10.111.log"));
}

TEST(RotatingLogFile, ABareFileNameRotatesAndPrunesInTheCurrentDirectory) {
  FakeFileSystem fs;
  fakes::FakeClock clock;
  fs.addFile("hivetrim-2024-03-01T00-00-00.000.log", "old");
  fs.addFile("hivetrim.log", record(kMax, 'o'));
  RotatingLogFile writer("hivetrim.log", fs, clock);
  EXPECT_EQ(writer.write("x\n").error, std::nullopt);
  writer.waitForRetention();
  EXPECT_THAT(fs.callTexts({FsOp::rename, FsOp::list, FsOp::remove}),
              testing::IsSupersetOf({"rename hivetrim.log hivetrim-2024-03-05T14-07-09.123.log", "list .",
                                     "remove hivetrim-2024-03-01T00-00-00.000.log"}));
  EXPECT_THAT(fs.files(), ElementsAre("hivetrim-2024-03-05T14-07-09.123.log", "hivetrim.log", "hivetrim.log.lock"));
}

// --- Retention ---

TEST_F(RotatingLogFileTest, NamesThatOnlyLookLikeBackupsAreNeverTouched) {
  const std::vector<std::string> lookAlikes = {
      "C:\\tools\\hivetrim-notes.log",
      "C:\\tools\\hivetrim.log.1",
      "C:\\tools\\hivetrim-2024-02-30T10-00-00.000.log",  // no 30 February
      "C:\\tools\\hivetrim-2023-02-29T10-00-00.000.log",  // nor a 29th in 2023
      "C:\\tools\\hivetrim-2024-13-05T14-07-09.123.log",  // month 13
      "C:\\tools\\hivetrim-2024-03-01T24-00-00.000.log",
      "C:\\tools\\hivetrim-2024-03-01T14-07-09.12.log",
      "C:\\tools\\hivetrim-2024-03-01T14-07-09.123.log.1",
      "C:\\tools\\hivetrim-2024-03-01T14-07-09.123.txt",
      "C:\\tools\\hivetrim-2024-03-01T14-07-09.123.gz",
      "C:\\tools\\hivetrim-2024-03-01T14-07-09.123.txt.gz",
      "C:\\tools\\hivetrim2024-03-01T14-07-09.123.log",
      "C:\\tools\\other-2024-03-01T14-07-09.123.log",
      "C:\\tools\\sub\\hivetrim-2024-03-01T14-07-09.123.log",  // not in the log's directory
  };
  for (const std::string& path : lookAlikes) fs.addFile(path, "keep");
  fs.addDirectory("C:\\tools\\hivetrim-2024-03-01T14-07-09.123.log");
  // Placed by hand, but named like a backup: one too many.
  fs.addFile(kBackup, "newest");
  fs.addFile(backupAt(kNow - kDay), "older");

  expectWritten("x\n");
  EXPECT_THAT(removals(), ElementsAre("remove " + backupAt(kNow - kDay)));
  for (const std::string& path : lookAlikes) EXPECT_EQ(fs.contents(path), "keep") << path;
  EXPECT_EQ(fs.contents(kBackup), "newest");
  EXPECT_THAT(fs.callTexts({FsOp::list}), ElementsAre("list C:\\tools"));
}

TEST_F(RotatingLogFileTest, CompressedBackupsCountAndTheNewestTwinsBothSurvive) {
  const std::int64_t newest = kNow - 4 * 60 * 60 * 1000;
  fs.addFile(backupAt(newest), "");
  fs.addFile(backupAt(newest, ".log.gz"), "");
  fs.addFile(backupAt(kNow - kDay, ".log.gz"), "");
  fs.addFile(backupAt(kNow - 2 * kDay), "");
  expectWritten("x\n");
  EXPECT_THAT(removals(),
              ElementsAre("remove " + backupAt(kNow - kDay, ".log.gz"), "remove " + backupAt(kNow - 2 * kDay)));
  EXPECT_TRUE(fs.contents(backupAt(newest)).has_value());
  EXPECT_TRUE(fs.contents(backupAt(newest, ".log.gz")).has_value());
}

TEST_F(RotatingLogFileTest, OfThreeYoungBackupsTheTwoOlderAreRemovedNewestFirst) {
  for (const std::int64_t age : {2 * kDay, std::int64_t{1}, kDay}) fs.addFile(backupAt(kNow - age), "");
  expectWritten("x\n");
  EXPECT_THAT(removals(), ElementsAre("remove " + backupAt(kNow - kDay), "remove " + backupAt(kNow - 2 * kDay)));
  EXPECT_TRUE(fs.contents(backupAt(kNow - 1)).has_value());
}

TEST_F(RotatingLogFileTest, ASingleBackupIsRemovedOnlyWhenStrictlyOlderThanFourteenDays) {
  const struct {
    std::int64_t age;
    bool removed;
  } cases[] = {{14 * kDay + 1, true}, {14 * kDay, false}, {14 * kDay - 1, false}, {400 * kDay, true}};
  for (const auto& c : cases) {
    FakeFileSystem caseFs;
    caseFs.addFile(backupAt(kNow - c.age), "");
    RotatingLogFile caseWriter(kLog, caseFs, clock);
    EXPECT_EQ(caseWriter.write("x\n").error, std::nullopt);
    caseWriter.waitForRetention();
    EXPECT_EQ(caseFs.callTexts({FsOp::remove}).size(), c.removed ? 1u : 0u) << c.age;
    EXPECT_EQ(caseFs.contents(backupAt(kNow - c.age)).has_value(), !c.removed) << c.age;
  }
}

TEST_F(RotatingLogFileTest, BackupsBeyondTheCountGoFirstThenThoseTooOld) {
  for (const std::int64_t age : {40 * kDay, 20 * kDay, 30 * kDay}) fs.addFile(backupAt(kNow - age), "");
  fs.addFile(backupAt(kNow - 20 * kDay, ".log.gz"), "");
  expectWritten("x\n");
  const std::vector<std::string> removed = removals();
  ASSERT_EQ(removed.size(), 4u);
  EXPECT_THAT(std::vector(removed.begin(), removed.begin() + 2),
              ElementsAre("remove " + backupAt(kNow - 30 * kDay), "remove " + backupAt(kNow - 40 * kDay)));
  EXPECT_THAT(std::vector(removed.begin() + 2, removed.end()),
              testing::UnorderedElementsAre("remove " + backupAt(kNow - 20 * kDay),
                                            "remove " + backupAt(kNow - 20 * kDay, ".log.gz")));
  EXPECT_THAT(fs.files(), ElementsAre(kLog, kLock));
}

TEST_F(RotatingLogFileTest, ABackupStampedInTheFutureNeverCostsTheBackupARotationJustMade) {
  const std::string future = "C:\\tools\\hivetrim-2099-01-01T00-00-00.000.log";
  fs.addFile(future, "from a clock set wrong\n");
  fs.addFile(backupAt(kNow - kDay), "older\n");
  fs.addFile(kLog, record(kMax - 1, 'o'));
  // The pass of the first open's signal lists the directory only once the
  // new backup is there, as it may on a busy machine.
  fs.setBeforeCall([this](const fakes::FsCall& call) {
    if (call.op == FsOp::list) {
      EXPECT_TRUE(fs.waitForCalls(FsOp::rename, 1));
    }
  });
  expectWritten("r\n");  // moves the full log aside
  EXPECT_THAT(removals(), ElementsAre("remove " + backupAt(kNow - kDay)));
  EXPECT_THAT(fs.files(), ElementsAre(kBackup, future, kLog, kLock));
  EXPECT_TRUE(fs.contents(kBackup) == record(kMax - 1, 'o'));

  // The next rotation's backup is the one spared; the count rule goes on as
  // before for the rest.
  clock.setUtcMilliseconds(kNow + 1000);
  expectWritten(record(kMax));
  EXPECT_THAT(removals(), ElementsAre("remove " + backupAt(kNow - kDay), "remove " + kBackup));
  EXPECT_THAT(fs.files(), ElementsAre(backupAt(kNow + 1000), future, kLog, kLock));
}

TEST_F(RotatingLogFileTest, AFailedRemovalDoesNotStopTheOthers) {
  for (const std::int64_t age : {std::int64_t{1}, kDay, 2 * kDay, 3 * kDay}) fs.addFile(backupAt(kNow - age), "");
  fs.fail(FsOp::remove, backupAt(kNow - kDay));
  expectWritten("x\n");
  EXPECT_THAT(removals(), ElementsAre("remove " + backupAt(kNow - kDay), "remove " + backupAt(kNow - 2 * kDay),
                                      "remove " + backupAt(kNow - 3 * kDay)));
  EXPECT_THAT(fs.files(), ElementsAre(backupAt(kNow - kDay), backupAt(kNow - 1), kLog, kLock));
}

TEST_F(RotatingLogFileTest, AFailedListingRemovesNothing) {
  for (const std::int64_t age : {std::int64_t{1}, 20 * kDay}) fs.addFile(backupAt(kNow - age), "");
  fs.fail(FsOp::list, "C:\\tools");
  expectWritten("x\n");
  EXPECT_THAT(removals(), IsEmpty());
  EXPECT_EQ(fs.files().size(), 4u);
}

// --- Failures ---

struct FollowUp {
  std::int64_t length;
  std::vector<std::string> calls;
};

struct FailureCase {
  const char* name;
  std::optional<std::string> existing;  // the log file before the first record
  std::vector<std::int64_t> before;     // records written before the failure
  FsOp failing;
  std::int64_t partialBytes;
  std::int64_t length;
  std::int64_t written;  // what the failing write reports
  std::vector<std::string> calls;
  std::vector<FollowUp> followUps;  // written normally afterwards
};

TEST_F(RotatingLogFileTest, EachFailureLeavesTheStateTheNextRecordExpects) {
  const FailureCase cases[] = {
      {"a failed query at the first open: the next record opens afresh",
       {},
       {},
       FsOp::query,
       0,
       10,
       0,
       {kQuery},
       {{5, {kQuery, kMkdirs, kQuery, create(), write(5)}}}},
      {"a failed append open: the file is moved aside and a new one made",
       "old\n",
       {},
       FsOp::openForAppend,
       0,
       10,
       10,
       {kQuery, kAppend, kMkdirs, kQuery, kRename, create("0644"), write(10)},
       {{5, {write(5)}}}},
      {"a failed directory creation: the next record opens afresh",
       {},
       {},
       FsOp::createDirectories,
       0,
       10,
       0,
       {kQuery, kMkdirs},
       {{5, {kQuery, kMkdirs, kQuery, create(), write(5)}}}},
      {"a failed close: the next record finds the old file in place",
       {},
       {kMax - 10},
       FsOp::close,
       0,
       20,
       0,
       {kClose},
       {{5, {kQuery, kAppend, write(5)}}, {20, {kClose, kMkdirs, kQuery, kRename, create(), write(20)}}}},
      {"a failed rename of a running file: the record goes to the full log, the next one moves it aside",
       {},
       {kMax - 10},
       FsOp::rename,
       0,
       20,
       20,
       {kClose, kMkdirs, kQuery, kRename, kAppend, write(20)},
       {{1, {kClose, kMkdirs, kQuery, kRename, create(), write(1)}}, {5, {write(5)}}}},
      {"a failed rename at the first open: the record goes to the full log, the next one moves it aside",
       std::string(static_cast<std::size_t>(kMax - 5), 'o'),
       {},
       FsOp::rename,
       0,
       20,
       20,
       {kQuery, kMkdirs, kQuery, kRename, kAppend, write(20)},
       {{1, {kClose, kMkdirs, kQuery, kRename, create("0644"), write(1)}}}},
      {"a failed create: the next record finds no log file and makes one",
       {},
       {kMax - 10},
       FsOp::create,
       0,
       20,
       0,
       {kClose, kMkdirs, kQuery, kRename, create()},
       {{5, {kQuery, kMkdirs, kQuery, create(), write(5)}}}},
      {"a partial write counts the bytes it wrote",
       {},
       {10},
       FsOp::write,
       3,
       10,
       3,
       {write(10)},
       {{kMax - 13, {write(kMax - 13)}}, {1, {kClose, kMkdirs, kQuery, kRename, create(), write(1)}}}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem caseFs;
    if (c.existing) caseFs.addFile(kLog, *c.existing);
    RotatingLogFile caseWriter(kLog, caseFs, clock);
    auto callsDuring = [&, seen = std::size_t{0}]() mutable {
      const std::vector<std::string> all =
          caseFs.callTexts({FsOp::query, FsOp::openForAppend, FsOp::create, FsOp::createDirectories, FsOp::write,
                            FsOp::close, FsOp::rename});
      std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
      seen = all.size();
      return fresh;
    };
    for (const std::int64_t length : c.before) ASSERT_EQ(caseWriter.write(record(length)).written, length);
    callsDuring();

    caseFs.fail(c.failing, c.failing == FsOp::createDirectories ? "C:\\tools" : kLog, 1, c.partialBytes);
    const platform::WriteResult failed = caseWriter.write(record(c.length));
    EXPECT_EQ(failed.written, c.written);
    EXPECT_EQ(failed.error.has_value(), c.written < c.length);
    EXPECT_THAT(callsDuring(), ElementsAreArray(c.calls));

    for (const FollowUp& next : c.followUps) {
      const platform::WriteResult outcome = caseWriter.write(record(next.length));
      EXPECT_EQ(outcome.written, next.length);
      EXPECT_EQ(outcome.error, std::nullopt);
      EXPECT_THAT(callsDuring(), ElementsAreArray(next.calls)) << "after " << next.length << " bytes";
    }
    EXPECT_EQ(caseFs.misusedHandles(), 0);
    EXPECT_EQ(caseFs.openHandles(), 1u);
  }
}

// A program that holds the log open without delete sharing (a viewer, a
// tail tool, .NET's FileShare.ReadWrite) makes every move aside fail while
// it does. The records go to the log as it is, past the maximum, each one
// trying the move again at once, whether the first open found the log full
// or a running file filled it; once the program lets go, the next record
// moves the log aside with all of them.
TEST_F(RotatingLogFileTest, ALogThatCannotBeMovedAsideTakesTheRecordsUntilItCan) {
  const struct {
    const char* name;
    std::int64_t existing;             // the log found by the first record
    std::vector<std::int64_t> before;  // records written before the reader opens it
  } cases[] = {
      {"found full by the first open", kMax - 50, {}},
      {"filled by a running file", 0, {kMax - 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem caseFs;
    if (c.existing > 0) caseFs.addFile(kLog, record(c.existing, 'o'));
    RotatingLogFile caseWriter(kLog, caseFs, clock);
    for (const std::int64_t length : c.before) ASSERT_EQ(caseWriter.write(record(length, 'o')).written, length);
    const std::string earlier = caseFs.contents(kLog).value_or("");
    ASSERT_EQ(static_cast<std::int64_t>(earlier.size()), kMax - 50);
    const std::size_t renamesBefore = caseFs.callTexts({FsOp::rename}).size();
    caseFs.fail(FsOp::rename, kLog);  // the reader holds it
    std::string kept;
    for (const char fill : {'a', 'b', 'c'}) {
      const platform::WriteResult outcome = caseWriter.write(record(100, fill));
      EXPECT_EQ(outcome.written, 100);
      EXPECT_EQ(outcome.error, std::nullopt);
      kept += record(100, fill);
    }
    EXPECT_EQ(caseFs.callTexts({FsOp::rename}).size(), renamesBefore + 3) << "one try for each record";
    EXPECT_TRUE(caseFs.contents(kLog) == earlier + kept);
    EXPECT_FALSE(caseFs.contents(kBackup).has_value());
    caseFs.fail(FsOp::rename, kLog, 0);  // the reader lets go
    EXPECT_EQ(caseWriter.write(record(100, 'd')).error, std::nullopt);
    EXPECT_TRUE(caseFs.contents(kBackup) == earlier + kept);
    EXPECT_EQ(caseFs.contents(kLog), record(100, 'd'));
    EXPECT_EQ(caseFs.openHandles(), 1u);
    EXPECT_EQ(caseFs.misusedHandles(), 0);
  }
}

// A log that can be neither moved aside nor appended to (a program holds it
// open sharing neither writing nor deletion, say): the record, and the ones
// after it, go to a file of their own under the next free backup name. No
// retention pass is asked for after it, and none of this writer's passes
// counts it as a backup: the backup before it stays.
TEST_F(RotatingLogFileTest, ALogThatCanBeNeitherMovedNorAppendedToLeavesTheRecordsToAFileOfTheirOwn) {
  const std::string older = backupAt(kNow - kDay);
  fs.addFile(older, "older backup\n");
  expectWritten(record(kMax - 10));
  writer->waitForRetention();
  newWriterCalls();
  fs.addFile(kBackup, "made by hand\n");  // the clock's name is taken
  fs.fail(FsOp::rename, kLog);
  fs.fail(FsOp::openForAppend, kLog);
  expectWritten(record(20));
  const std::string fallback = backupAt(kNow + 1);
  EXPECT_THAT(newWriterCalls(),
              ElementsAre(kClose, kMkdirs, kQuery, kRename, kAppend, "query " + kBackup, "query " + fallback,
                          "create " + fallback + " 0600", "write " + fallback + " 20"));
  expectWritten(record(30));
  EXPECT_THAT(newWriterCalls(), ElementsAre("write " + fallback + " 30"));
  EXPECT_EQ(fs.contents(fallback), record(20) + record(30));
  EXPECT_TRUE(fs.contents(kLog) == record(kMax - 10));
  EXPECT_EQ(fs.contents(kBackup), "made by hand\n");
  EXPECT_THAT(removals(), IsEmpty());
  EXPECT_EQ(fs.openHandles(), 1u);
}

// The first open's pass may list the folder only once the file of the
// writer's own is there: it is this writer's running file, not the newest
// backup, and the backup before it stays.
TEST_F(RotatingLogFileTest, NoPassOfTheWriterCountsItsFileOfItsOwnAsABackup) {
  const std::string older = backupAt(kNow - kDay);
  fs.addFile(older, "older backup\n");
  fs.addFile(kLog, "held with no sharing\n");
  fs.fail(FsOp::rename, kLog);
  fs.fail(FsOp::openForAppend, kLog);
  fs.setBeforeCall([this](const fakes::FsCall& call) {
    if (call.op == FsOp::list) {
      EXPECT_TRUE(fs.waitForCalls(FsOp::create, 1));
    }
  });
  expectWritten("r\n");
  writer->waitForRetention();
  EXPECT_EQ(fs.contents(kBackup), "r\n");
  EXPECT_EQ(fs.contents(older), "older backup\n");
  EXPECT_THAT(fs.callTexts({FsOp::list}), ElementsAre("list C:\\tools"));
  EXPECT_THAT(fs.callTexts({FsOp::remove}), IsEmpty());
  writer.reset();  // its retention task runs the hook, which refers to this fixture
}

// A process that holds a byte-range lock over the log's end (LockFileEx needs
// only a handle that reads) refuses every append: the record goes to a file
// of its own, and so do the ones after it.
TEST_F(RotatingLogFileTest, AWriteThatAByteRangeLockRefusesGoesToAFileOfItsOwn) {
  const std::string older = backupAt(kNow - kDay);
  fs.addFile(older, "older backup\n");
  fs.addFile(kLog, "before\n");
  expectWritten("first\n");
  writer->waitForRetention();
  newWriterCalls();
  fs.fail(FsOp::write, kLog, FakeFileSystem::kAlways, 0, platform::kErrorLockViolation);
  expectWritten("second\n");
  EXPECT_THAT(newWriterCalls(), ElementsAre(write(7), kClose, "query " + kBackup, "create " + kBackup + " 0600",
                                            "write " + kBackup + " 7"));
  expectWritten("third\n");
  EXPECT_EQ(fs.contents(kLog), "before\nfirst\n");
  EXPECT_EQ(fs.contents(kBackup), "second\nthird\n");
  EXPECT_THAT(removals(), IsEmpty());
  // Another failure of a write is no lock's: the record is lost, as before.
  fs.fail(FsOp::write, kBackup, 1);
  EXPECT_TRUE(writer->write("fourth\n").error.has_value());
  EXPECT_THAT(newWriterCalls(), ElementsAre("write " + kBackup + " 6", "write " + kBackup + " 7"));
  EXPECT_EQ(fs.contents(kBackup), "second\nthird\n");
}

TEST_F(RotatingLogFileTest, AFailedQueryWhileStartingANewFileTruncatesNothing) {
  fs.addFile(kLog, "precious\n", 0444);
  // The first query works, the append open is refused, and the query before
  // the rename fails.
  fs.setBeforeCall([this](const fakes::FsCall& call) {
    if (call.op == FsOp::openForAppend) fs.fail(FsOp::query, kLog, 1);
  });
  EXPECT_TRUE(writer->write("x\n").error.has_value());
  EXPECT_EQ(fs.contents(kLog), "precious\n");
  EXPECT_THAT(fs.callTexts({FsOp::create, FsOp::rename}), IsEmpty());
}

// --- Concurrency ---

TEST_F(RotatingLogFileTest, ConcurrentRecordsLandWholeAndInEachWritersOrder) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kRecords; ++i) {
        EXPECT_EQ(writer->write("thread " + std::to_string(t) + " record " + std::to_string(i) + "\n").error,
                  std::nullopt);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::map<int, int> next;
  std::istringstream lines(fs.contents(kLog).value_or(""));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d record %d", &t, &i), 2) << line;
    EXPECT_EQ(i, next[t]++) << line;
  }
  EXPECT_EQ(count, kThreads * kRecords);
}

// Every read is a millisecond later, so no two backups share a name.
class SteppingClock final : public platform::Clock {
 public:
  platform::LocalTime localNow() override { return {}; }
  std::int64_t utcNowMilliseconds() override { return kNow + next_++; }

 private:
  std::atomic<std::int64_t> next_{0};
};

TEST(RotatingLogFile, ConcurrentRecordsAcrossRotationsEachLandWholeInOneFile) {
  FakeFileSystem fs;
  SteppingClock clock;
  RotatingLogFile writer(kLog, fs, clock);
  constexpr int kThreads = 4;
  constexpr int kRecords = 40;
  static constexpr std::int64_t kLength = 256 * 1024 + 17;
  std::vector<std::thread> threads;
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRecords; ++i) {
      expected.push_back("thread " + std::to_string(t) + " record " + std::to_string(i));
    }
  }
  // Keep every backup, so every record can be found.
  fs.setBeforeCall([&](const fakes::FsCall& call) {
    if (call.op == FsOp::remove) fs.fail(FsOp::remove, call.path, 1);
  });
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&writer, t] {
      for (int i = 0; i < kRecords; ++i) {
        std::string bytes = "thread " + std::to_string(t) + " record " + std::to_string(i) + " ";
        bytes.resize(static_cast<std::size_t>(kLength - 1), '.');
        bytes += '\n';
        const platform::WriteResult outcome = writer.write(bytes);
        EXPECT_EQ(outcome.written, kLength);
        EXPECT_EQ(outcome.error, std::nullopt);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  writer.waitForRetention();

  std::vector<std::string> found;
  for (const std::string& path : fs.files()) {
    const std::string bytes = fs.contents(path).value();
    EXPECT_LE(static_cast<std::int64_t>(bytes.size()), kMax) << path;
    EXPECT_EQ(bytes.size() % kLength, 0u) << path;
    for (std::size_t at = 0; at + kLength <= bytes.size(); at += kLength) {
      const std::string one = bytes.substr(at, kLength);
      EXPECT_EQ(one.back(), '\n');
      EXPECT_EQ(one.find('\n'), one.size() - 1) << path;
      found.push_back(one.substr(0, one.find(" .")));
    }
  }
  EXPECT_THAT(found, testing::UnorderedElementsAreArray(expected));
  EXPECT_GE(fs.files().size(), 4u);  // the records fill four files at least
  EXPECT_EQ(fs.misusedHandles(), 0);
}

// --- Runs sharing a log ---
//
// Two writers on one fake file system stand for two processes: the fake's
// path lock is shared by both, as the machine's is.

// Starts `record` on a writer of its own thread, and returns once that write
// has finished or waits for the log's lock, which a writer in the middle of
// a first open or a rotation holds.
std::future<platform::WriteResult> writeMeanwhile(FakeFileSystem& fs, RotatingLogFile& writer, std::string record) {
  std::future<platform::WriteResult> done =
      std::async(std::launch::async, [&writer, record = std::move(record)] { return writer.write(record); });
  while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         !fs.waitForLockWaiters(kLock, 1, std::chrono::seconds(0))) {
  }
  return done;
}

// Lets `meanwhile` run once, on the test's thread, just before that thread's
// first call of `op`.
void beforeFirst(FakeFileSystem& fs, FsOp op, std::function<void()> meanwhile) {
  fs.setBeforeCall([op, meanwhile = std::move(meanwhile), self = std::this_thread::get_id(),
                    done = std::make_shared<std::atomic<bool>>(false)](const fakes::FsCall& call) {
    if (call.op == op && std::this_thread::get_id() == self && !done->exchange(true)) meanwhile();
  });
}

// Every record in `text`, each of which must be a whole line.
std::vector<std::string> recordsIn(const std::string& text) {
  std::vector<std::string> records;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) records.push_back(line);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "a torn record at the end";
  return records;
}

TEST(RunsSharingALog, TwoThatBothFindNoLogKeepEachOthersRecords) {
  FakeFileSystem fs;
  fakes::FakeClock clock;
  RotatingLogFile first(kLog, fs, clock);
  RotatingLogFile second(kLog, fs, clock);
  std::future<platform::WriteResult> secondsRecord;
  // The first run has found no log and is about to create one.
  beforeFirst(fs, FsOp::create, [&] { secondsRecord = writeMeanwhile(fs, second, "second 1\n"); });
  EXPECT_EQ(first.write("first 1\n").error, std::nullopt);
  EXPECT_EQ(secondsRecord.get().error, std::nullopt);
  EXPECT_EQ(first.write("first 2\n").error, std::nullopt);
  EXPECT_EQ(second.write("second 2\n").error, std::nullopt);
  // Each run writes once its open is done, so the first two may come either way round.
  EXPECT_THAT(recordsIn(fs.contents(kLog).value_or("")),
              testing::UnorderedElementsAre("first 1", "second 1", "first 2", "second 2"));
  EXPECT_THAT(fs.callTexts({FsOp::rename}), IsEmpty());
}

TEST(RunsSharingALog, TwoThatBothFindItFullMoveItAsideOnce) {
  FakeFileSystem fs;
  SteppingClock clock;
  const std::string full = record(kMax, 'o');
  fs.addFile(kLog, full);
  RotatingLogFile first(kLog, fs, clock);
  RotatingLogFile second(kLog, fs, clock);
  std::future<platform::WriteResult> secondsRecord;
  // The first run has found the log full and is about to move it aside.
  beforeFirst(fs, FsOp::rename, [&] { secondsRecord = writeMeanwhile(fs, second, "second 1\n"); });
  EXPECT_EQ(first.write("first 1\n").error, std::nullopt);
  EXPECT_EQ(secondsRecord.get().error, std::nullopt);
  first.waitForRetention();
  second.waitForRetention();
  const std::vector<std::string> renames = fs.callTexts({FsOp::rename});
  ASSERT_EQ(renames.size(), 1u) << testing::PrintToString(renames);
  const std::string backup = renames[0].substr(renames[0].rfind(' ') + 1);
  EXPECT_TRUE(fs.contents(backup) == full);  // not printed when it fails: 10 MiB
  EXPECT_THAT(recordsIn(fs.contents(kLog).value_or("")), testing::UnorderedElementsAre("first 1", "second 1"));
  EXPECT_THAT(fs.files(), ElementsAre(backup, kLog, kLock));
}

TEST(RunsSharingALog, ARunWhoseLogAnotherMovesAsideWritesIntoTheBackupThenIntoTheNewLog) {
  FakeFileSystem fs;
  SteppingClock clock;
  const std::string earlier = record(kMax - 150, 'o');
  fs.addFile(kLog, earlier);
  RotatingLogFile first(kLog, fs, clock);
  RotatingLogFile second(kLog, fs, clock);
  const std::string first1 = "first 1 " + record(92, '.');
  const std::string second1 = "second 1 " + record(91, '.');
  const std::string first2 = "first 2 " + record(92, '.');
  // The first run holds the log open; the second's record would bring it to
  // the maximum, so the second moves it aside under the first's handle.
  EXPECT_EQ(first.write(first1).error, std::nullopt);
  EXPECT_EQ(second.write(second1).error, std::nullopt);
  // By its own count the first run's file is full now, but the log at the
  // path is the second's new one, which has room.
  EXPECT_EQ(first.write(first2).error, std::nullopt);
  first.waitForRetention();
  second.waitForRetention();
  const std::vector<std::string> renames = fs.callTexts({FsOp::rename});
  ASSERT_EQ(renames.size(), 1u) << testing::PrintToString(renames);
  const std::string backup = renames[0].substr(renames[0].rfind(' ') + 1);
  EXPECT_TRUE(fs.contents(backup) == earlier + first1);
  EXPECT_EQ(fs.contents(kLog), second1 + first2);
  EXPECT_THAT(fs.files(), ElementsAre(backup, kLog, kLock));
}

// A holder of the log's lock that never lets go, as a stopped run or a
// program that is no writer of this log would be; three runs start at once
// on a log a little short of the maximum, as a count, a second count and a
// trim would. None moves the log aside (two that did at once could each take
// the other's new log for their own, and a record went missing), each waits
// for the log's lock once and only tries it afterwards, and every record
// lands whole, once, in the log, which passes the maximum by them.
TEST(RunsSharingALog, RunsThatCannotHaveTheLogsLockAppendPastTheMaximumAndWaitOnce) {
  FakeFileSystem fs;
  SteppingClock clock;
  const std::string earlier = record(kMax - 150, 'o');
  fs.addFile(kLog, earlier);
  fs.holdLockForever(kLock, RotatingLogFile::kLogLockSlot);
  RotatingLogFile count(kLog, fs, clock);
  RotatingLogFile secondCount(kLog, fs, clock);
  RotatingLogFile trim(kLog, fs, clock);
  const auto line = [](const std::string& name) {
    return name + " " + record(99 - static_cast<std::int64_t>(name.size()), '.');
  };
  std::vector<std::thread> runs;
  runs.emplace_back([&] { EXPECT_EQ(count.write(line("count 1")).error, std::nullopt); });
  runs.emplace_back([&] { EXPECT_EQ(secondCount.write(line("second count 1")).error, std::nullopt); });
  runs.emplace_back([&] {
    EXPECT_EQ(trim.write(line("trim 1")).error, std::nullopt);
    EXPECT_EQ(trim.write(line("trim 2")).error, std::nullopt);
  });
  for (std::thread& run : runs) run.join();

  EXPECT_THAT(fs.callTexts({FsOp::rename}), IsEmpty());
  const std::string log = fs.contents(kLog).value_or("");
  ASSERT_TRUE(log.starts_with(earlier));
  EXPECT_EQ(static_cast<std::int64_t>(log.size()), kMax - 150 + 4 * 100);
  EXPECT_THAT(recordsIn(log.substr(earlier.size())),
              testing::UnorderedElementsAre(line("count 1").substr(0, 99), line("second count 1").substr(0, 99),
                                            line("trim 1").substr(0, 99), line("trim 2").substr(0, 99)));
  // One wait for each run, and only tries after it.
  const std::string logLock = "lock " + kLock + " 0 ";
  EXPECT_THAT(fs.callTexts({FsOp::lock}),
              testing::IsSupersetOf({logLock + "10000", logLock + "10000", logLock + "10000", logLock + "0"}));
  const std::vector<std::string> locks = fs.callTexts({FsOp::lock});
  EXPECT_EQ(std::count(locks.begin(), locks.end(), logLock + "10000"), 3);
  // Every append under the append lock, which nobody held long.
  EXPECT_EQ(std::count(locks.begin(), locks.end(), "lock " + kLock + " 1 10000"), 4);

  // Once the holder is gone, the next record, which only tries the lock,
  // has it and moves the log aside as usual.
  fs.holdLockForever(kLock, RotatingLogFile::kLogLockSlot, false);
  const std::size_t locksBefore = fs.callTexts({FsOp::lock}).size();
  EXPECT_EQ(trim.write(line("trim 3")).error, std::nullopt);
  const std::vector<std::string> lastLocks = fs.callTexts({FsOp::lock});
  ASSERT_GT(lastLocks.size(), locksBefore);
  EXPECT_EQ(lastLocks[locksBefore], logLock + "0");
  const std::vector<std::string> renames = fs.callTexts({FsOp::rename});
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_TRUE(fs.contents(renames[0].substr(renames[0].rfind(' ') + 1)) == log);
  EXPECT_EQ(fs.contents(kLog), line("trim 3"));
}

// Without the log's lock a log that cannot be appended to stays where it is
// (only the lock's holder may move it aside), and the records go to a file
// of their own, for the rest of the run.
TEST(RunsSharingALog, ARunWithoutTheLogsLockLeavesALogItCannotAppendToAndKeepsItsRecords) {
  FakeFileSystem fs;
  fakes::FakeClock clock;
  fs.addFile(kLog, "read-only\n", 0444);
  fs.holdLockForever(kLock, RotatingLogFile::kLogLockSlot);
  RotatingLogFile writer(kLog, fs, clock);
  EXPECT_EQ(writer.write("kept\n").error, std::nullopt);
  EXPECT_THAT(fs.callTexts({FsOp::rename}), IsEmpty());
  fs.holdLockForever(kLock, RotatingLogFile::kLogLockSlot, false);
  EXPECT_EQ(writer.write("kept too\n").error, std::nullopt);
  EXPECT_THAT(fs.callTexts({FsOp::rename}), IsEmpty());
  EXPECT_EQ(fs.contents(kLog), "read-only\n");
  EXPECT_EQ(fs.contents(kBackup), "kept\nkept too\n");
}

// --- The retention task ---

TEST_F(RotatingLogFileTest, AFirstOpenSignalsBeforeLookingAndAgainAfterItsRotation) {
  const std::string older = backupAt(kNow - kDay);
  fs.addFile(older, "");
  fs.addFile(kLog, record(kMax, 'o'));
  // Hold the first query until the first pass has listed the directory:
  // that pass then cannot see the backup this record makes.
  std::atomic<bool> firstQuery{true};
  fs.setBeforeCall([&](const fakes::FsCall& call) {
    if (call.op == FsOp::query && firstQuery.exchange(false)) {
      EXPECT_TRUE(fs.waitForCalls(FsOp::list, 1)) << "no pass before the first open looked at the file";
    }
  });
  expectWritten("x\n");
  // Only a second pass, after the rename, can prune the older backup.
  EXPECT_THAT(removals(), ElementsAre("remove " + older));
  EXPECT_EQ(fs.callTexts({FsOp::list}).size(), 2u);
}

TEST_F(RotatingLogFileTest, SignalsDuringAPassQueueOneMorePassAndWritersNeverWaitForIt) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> firstListing{true};
  fs.setBeforeCall([&](const fakes::FsCall& call) {
    if (call.op == FsOp::list && firstListing.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  });
  SteppingClock stepping;
  RotatingLogFile held(kLog, fs, stepping);
  ASSERT_EQ(held.write("first\n").error, std::nullopt);
  entered.get_future().wait();
  // The first pass is held in its listing; these rotate twice meanwhile.
  std::future<bool> rotations = std::async(std::launch::async, [&] {
    const bool first = held.write(record(kMax)).error == std::nullopt;
    return held.write(record(kMax)).error == std::nullopt && first;
  });
  const bool finished = rotations.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(finished) << "a writer waited for the retention pass";
  EXPECT_TRUE(rotations.get());
  EXPECT_EQ(fs.callTexts({FsOp::rename}).size(), 2u);
  held.waitForRetention();
  EXPECT_EQ(fs.callTexts({FsOp::list}).size(), 2u);
  // Only the newer backup is left.
  const std::vector<std::string> renames = fs.callTexts({FsOp::rename});
  EXPECT_THAT(fs.callTexts({FsOp::remove}), ElementsAre("remove " + renames[0].substr(renames[0].rfind(' ') + 1)));
}

TEST(RotatingLogFile, WritersCanBeDestroyedWhilePassesAreUnderWay) {
  FakeFileSystem fs;
  fakes::FakeClock clock;
  for (int i = 0; i < 5; ++i) fs.addFile(backupAt(kNow - (i + 1) * kDay), "");
  for (int round = 0; round < 50; ++round) {
    RotatingLogFile writer(kLog, fs, clock);
    EXPECT_EQ(writer.write("x\n").error, std::nullopt);
    if (round % 2) {
      EXPECT_EQ(writer.write(record(kMax)).error, std::nullopt);
    }
  }
  EXPECT_EQ(fs.openHandles(), 0u);
  EXPECT_EQ(fs.misusedHandles(), 0);
}

}  // namespace
