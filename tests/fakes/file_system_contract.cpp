#include "file_system_contract.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

namespace contract {

TEST_P(FileSystemContract, AQueryTellsAbsenceApartAndGivesTheSize) {
  EXPECT_FALSE(query(at("missing.log")).exists);
  EXPECT_FALSE(query(at("missing-dir") + env_->separator() + "hivetrim.log").exists);
  make(at("hivetrim.log"), "12345");
  const platform::FileStatus status = query(at("hivetrim.log"));
  EXPECT_TRUE(status.exists);
  EXPECT_EQ(status.size, 5);
}

TEST_P(FileSystemContract, TheQueriedPermissionFollowsTheCreatedOne) {
  for (const std::uint32_t permission : {0600u, 0644u, 0444u, 0400u}) {
    const std::string path = at("file-" + std::to_string(permission) + ".log");
    make(path, "x", permission);
    EXPECT_EQ(query(path).permission, env_->reportedPermission(permission)) << std::oct << permission;
  }
}

TEST_P(FileSystemContract, AppendingWritesAtTheEndAndNeverCreates) {
  const std::string path = at("hivetrim.log");
  EXPECT_FALSE(fs().openForAppend(path).ok());
  EXPECT_FALSE(query(path).exists);

  make(path, "abc");
  auto opened = fs().openForAppend(path);
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  const platform::WriteResult written = fs().writeFile(opened.value(), "def\n");
  EXPECT_EQ(written.written, 4);
  EXPECT_FALSE(written.error.has_value());
  EXPECT_TRUE(opened.value().close().ok());
  EXPECT_EQ(env_->read(path), "abcdef\n");
}

// A handle that was closed, or moved from, is empty: it writes nothing, and
// its file is written only through the handle it moved to.
TEST_P(FileSystemContract, AClosedOrMovedFromHandleWritesNothing) {
  const std::string path = at("hivetrim.log");
  make(path, "abc");
  auto opened = fs().openForAppend(path);
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  platform::FileHandle file = std::move(opened).value();
  platform::FileHandle moved = std::move(file);
  write(moved, "def\n");
  EXPECT_TRUE(moved.close().ok());
  EXPECT_FALSE(moved);
  EXPECT_TRUE(moved.close().ok());  // nothing left to close
  // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from handle is empty
  for (const platform::FileHandle* empty : {&file, &moved}) {
    EXPECT_FALSE(*empty);
    const platform::WriteResult refused = fs().writeFile(*empty, "lost\n");
    EXPECT_EQ(refused.written, 0);
    EXPECT_TRUE(refused.error.has_value());
  }
  EXPECT_EQ(env_->read(path), "abcdef\n");
}

// Two runs on one log: whichever made the file, each handle writes at its
// end, and a run that creates the log finds the other's records kept.
TEST_P(FileSystemContract, CreatingNeverTruncatesAndEveryHandleWritesAtTheEnd) {
  const std::string path = at("hivetrim.log");
  auto creating = fs().createForAppend(path, 0600, platform::FileAccess::inherited);
  ASSERT_TRUE(creating.ok()) << creating.error().text;
  write(creating.value(), "first run, 1\n");
  auto appending = fs().openForAppend(path);
  ASSERT_TRUE(appending.ok()) << appending.error().text;
  write(appending.value(), "second run, 1\n");
  auto creatingAgain =
      fs().createForAppend(path, 0600, platform::FileAccess::inherited);  // finds the file made meanwhile
  ASSERT_TRUE(creatingAgain.ok()) << creatingAgain.error().text;
  write(creating.value(), "first run, 2\n");
  write(creatingAgain.value(), "third run, 1\n");
  write(appending.value(), "second run, 2\n");
  for (platform::FileHandle* file : {&creating.value(), &appending.value(), &creatingAgain.value()}) {
    EXPECT_TRUE(file->close().ok());
  }
  EXPECT_EQ(env_->read(path), "first run, 1\nsecond run, 1\nfirst run, 2\nthird run, 1\nsecond run, 2\n");
  EXPECT_EQ(query(path).permission, env_->reportedPermission(0600));
}

TEST_P(FileSystemContract, ANewReadOnlyFileIsWrittenThroughItsHandleAndCanBeRemoved) {
  const std::string path = at("hivetrim.log");
  make(path, "written through the creating handle\n", 0444);
  EXPECT_EQ(env_->read(path), "written through the creating handle\n");
  EXPECT_EQ(query(path).permission & 0200, 0u);
  if (env_->enforcesReadOnly()) {
    EXPECT_FALSE(fs().openForAppend(path).ok());
  }
  EXPECT_TRUE(fs().removeFile(path).ok());
  EXPECT_FALSE(query(path).exists);
}

// Another run may move the log aside, or retention remove a backup, while a
// run still writes to it.
TEST_P(FileSystemContract, AnOpenFileCanBeRenamedOrRemovedAndItsHandleFollowsIt) {
  const std::string path = at("hivetrim.log");
  make(path, "before\n");
  const struct {
    const char* how;
    platform::FileResult<platform::FileHandle> (*open)(platform::FileSystem&, const std::string&);
  } opens[] = {
      {"append", [](platform::FileSystem& fs, const std::string& p) { return fs.openForAppend(p); }},
      {"create", [](platform::FileSystem& fs,
                    const std::string& p) { return fs.createForAppend(p, 0644, platform::FileAccess::inherited); }},
  };
  for (const auto& open : opens) {
    SCOPED_TRACE(open.how);
    const std::string moved = at(std::string("moved-") + open.how + ".log");
    auto file = open.open(fs(), path);
    ASSERT_TRUE(file.ok()) << file.error().text;
    auto renamed = fs().renameFile(path, moved);
    EXPECT_TRUE(renamed.ok()) << renamed.error().text;
    write(file.value(), std::string("after the rename, ") + open.how + "\n");
    EXPECT_FALSE(query(path).exists);
    make(path, "the next log\n");
    auto removed = fs().removeFile(moved);
    EXPECT_TRUE(removed.ok()) << removed.error().text;
    EXPECT_TRUE(file.value().close().ok());
    EXPECT_FALSE(query(moved).exists);
  }
  EXPECT_EQ(env_->read(path), "the next log\n");
}

TEST_P(FileSystemContract, AFileLockShutsOutOthersUntilItIsUnlocked) {
  const std::string path = at("hivetrim.log.lock");
  auto held = fs().lockFile(path, 0, 0, platform::FileAccess::restricted);
  ASSERT_TRUE(held.ok()) << held.error().text;
  EXPECT_FALSE(lockableElsewhere(path));
  EXPECT_TRUE(lockableElsewhere(path, 1));  // each slot a lock of its own
  EXPECT_TRUE(lockableElsewhere(at("other.lock")));
  // The lock made its file, which stays, empty, after the lock is gone.
  EXPECT_TRUE(query(path).exists);
  held.value().reset();
  EXPECT_TRUE(lockableElsewhere(path));
  EXPECT_EQ(query(path).size, 0);

  // One that waits gets it once the holder lets go.
  held = fs().lockFile(path, 0, 0, platform::FileAccess::restricted);
  ASSERT_TRUE(held.ok()) << held.error().text;
  bool waited = false;
  std::thread waiter([&] { waited = fs().lockFile(path, 0, 120'000, platform::FileAccess::restricted).ok(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // most likely waiting by now; either way it must get it
  held.value().reset();
  waiter.join();
  EXPECT_TRUE(waited);
}

// A lock is held through its handle: it is let go when the handle that holds
// it is closed, reset or destroyed, or has another moved over it, and only
// then; a handle moved from lets nothing go.
TEST_P(FileSystemContract, ALockIsLetGoWhenTheHandleThatHoldsItGoes) {
  const std::string path = at("hivetrim.log.lock");
  {
    auto taken = fs().lockFile(path, 0, 0, platform::FileAccess::restricted);
    ASSERT_TRUE(taken.ok()) << taken.error().text;
    platform::FileHandle holder = std::move(taken).value();
    {
      platform::FileHandle inner = std::move(holder);
      holder.reset();  // NOLINT(bugprone-use-after-move): moved from, it has nothing to let go
      EXPECT_FALSE(lockableElsewhere(path));
      holder = std::move(inner);
    }
    EXPECT_FALSE(lockableElsewhere(path));
  }
  EXPECT_TRUE(lockableElsewhere(path));

  auto closed = fs().lockFile(path, 0, 0, platform::FileAccess::restricted);
  ASSERT_TRUE(closed.ok()) << closed.error().text;
  EXPECT_TRUE(closed.value().close().ok());
  EXPECT_TRUE(lockableElsewhere(path));

  auto first = fs().lockFile(path, 0, 0, platform::FileAccess::restricted);
  auto second = fs().lockFile(path, 1, 0, platform::FileAccess::restricted);
  ASSERT_TRUE(first.ok() && second.ok());
  first.value() = std::move(second).value();
  EXPECT_TRUE(lockableElsewhere(path, 0));
  EXPECT_FALSE(lockableElsewhere(path, 1));
}

TEST_P(FileSystemContract, AFileLockMakesTheDirectoriesOfItsFile) {
  const char s = env_->separator();
  const std::string path = at("a") + s + "b" + s + "hivetrim.log.lock";
  auto held = fs().lockFile(path, 0, 0, platform::FileAccess::restricted);
  ASSERT_TRUE(held.ok()) << held.error().text;
  EXPECT_TRUE(query(path).exists);
  held.value().reset();
  ASSERT_TRUE(fs().createDirectories(at("sub"), 0755).ok());
  EXPECT_FALSE(fs().lockFile(at("sub"), 0, 0, platform::FileAccess::restricted).ok());  // a directory is no lock file
}

// The log moves aside only onto a free backup name: a backup that a
// rotation in the same millisecond made, or one made by hand, keeps its
// records, and the log takes the next name instead. A directory at the
// log's path moves the same way.
TEST_P(FileSystemContract, RenamingReplacesNothingAndMovesADirectoryWithWhatItHolds) {
  const char s = env_->separator();
  make(at("hivetrim.log"), "current\n");
  make(at("backup.log"), "older backup\n");
  expectNameTaken(at("hivetrim.log"), at("backup.log"));
  EXPECT_EQ(env_->read(at("hivetrim.log")), "current\n");
  EXPECT_EQ(env_->read(at("backup.log")), "older backup\n");
  EXPECT_TRUE(fs().renameFile(at("hivetrim.log"), at("free.log")).ok());
  EXPECT_FALSE(query(at("hivetrim.log")).exists);
  EXPECT_EQ(env_->read(at("free.log")), "current\n");
  // Other failures are no taken name.
  const auto missing = fs().renameFile(at("missing.log"), at("other.log"));
  EXPECT_FALSE(missing.ok());
  if (!missing.ok()) {
    EXPECT_FALSE(missing.error().nameTaken) << missing.error().text;
  }
  const auto noDirectory = fs().renameFile(at("free.log"), at("missing-dir") + s + "free.log");
  EXPECT_FALSE(noDirectory.ok());
  if (!noDirectory.ok()) {
    EXPECT_FALSE(noDirectory.error().nameTaken) << noDirectory.error().text;
  }

  // Nor does a directory replace anything, or anything a directory.
  ASSERT_TRUE(fs().createDirectories(at("dir.log"), 0755).ok());
  make(at("dir.log") + s + "inner.txt", "inside\n");
  ASSERT_TRUE(fs().createDirectories(at("other-dir.log"), 0755).ok());
  expectNameTaken(at("dir.log"), at("free.log"));
  expectNameTaken(at("dir.log"), at("other-dir.log"));
  expectNameTaken(at("free.log"), at("dir.log"));
  EXPECT_EQ(env_->read(at("free.log")), "current\n");
  EXPECT_EQ(env_->read(at("dir.log") + s + "inner.txt"), "inside\n");
  auto moved = fs().renameFile(at("dir.log"), at("moved-dir.log"));
  EXPECT_TRUE(moved.ok()) << moved.error().text;
  EXPECT_FALSE(query(at("dir.log")).exists);
  EXPECT_EQ(env_->read(at("moved-dir.log") + s + "inner.txt"), "inside\n");
}

// Who may open a file that is made: a restricted one only its maker (with
// the local system account and Administrators on Windows), one with the
// folder's security whoever the folder lets in; a file made before gets the
// restricted security on request, keeping its bytes. A directory is left as
// it is, and a missing file is an error.
TEST_P(FileSystemContract, AFileIsMadeRestrictedOnRequestAndAFileMadeBeforeCanBeMadeSo) {
  using platform::FileAccess;
  const std::string log = at("restricted.log");
  auto created = fs().createForAppend(log, 0600, FileAccess::restricted);
  ASSERT_TRUE(created.ok()) << created.error().text;
  write(created.value(), "made restricted\n");
  EXPECT_TRUE(created.value().close().ok());
  EXPECT_EQ(env_->restricted(log), true);
  const std::string lockFile = at("restricted.log.lock");
  auto lock = fs().lockFile(lockFile, 0, 0, FileAccess::restricted);
  ASSERT_TRUE(lock.ok()) << lock.error().text;
  lock.value().reset();
  EXPECT_EQ(env_->restricted(lockFile), true);

  const std::string open = at("open.log");
  make(open, "made before\n", 0644);
  EXPECT_NE(env_->restricted(open), true);
  const std::string openLock = at("open.log.lock");
  lock = fs().lockFile(openLock, 0, 0, FileAccess::inherited);
  ASSERT_TRUE(lock.ok()) << lock.error().text;
  lock.value().reset();
  EXPECT_NE(env_->restricted(openLock), true);
  // An existing file keeps its own security whatever a create asks.
  created = fs().createForAppend(open, 0600, FileAccess::restricted);
  ASSERT_TRUE(created.ok()) << created.error().text;
  EXPECT_TRUE(created.value().close().ok());
  EXPECT_NE(env_->restricted(open), true);

  const auto restricted = fs().restrictAccess(open);
  EXPECT_TRUE(restricted.ok()) << restricted.error().text;
  EXPECT_EQ(env_->restricted(open), true);
  EXPECT_EQ(env_->read(open), "made before\n");
  EXPECT_TRUE(fs().restrictAccess(open).ok());  // already so

  ASSERT_TRUE(fs().createDirectories(at("folder.log"), 0755).ok());
  EXPECT_TRUE(fs().restrictAccess(at("folder.log")).ok());
  const auto missing = fs().restrictAccess(at("missing.log"));
  EXPECT_FALSE(missing.ok());
  if (!missing.ok()) {
    EXPECT_FALSE(missing.error().nameTaken);
  }
}

TEST_P(FileSystemContract, ListingNamesFilesAndDirectoriesOnly) {
  make(at("hivetrim.log"), "x");
  make(at("hivetrim-2024-03-05T14-07-09.123.log"), "y");
  make(at("\xd0\xb6\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb.log"), "z");  // UTF-8 Cyrillic
  ASSERT_TRUE(fs().createDirectories(at("sub"), 0755).ok());
  auto listed = fs().listDirectory(env_->root());
  ASSERT_TRUE(listed.ok()) << listed.error().text;
  using platform::DirectoryEntry;
  EXPECT_THAT(
      listed.value(),
      testing::UnorderedElementsAre(
          DirectoryEntry{"hivetrim.log", false}, DirectoryEntry{"hivetrim-2024-03-05T14-07-09.123.log", false},
          DirectoryEntry{"\xd0\xb6\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb.log", false}, DirectoryEntry{"sub", true}));
  EXPECT_FALSE(fs().listDirectory(at("missing")).ok());
}

TEST_P(FileSystemContract, CreatingADirectoryPathMakesParentsAndAcceptsExistingOnes) {
  const char s = env_->separator();
  const std::string deep = at("a") + s + "b" + s + "c";
  EXPECT_TRUE(fs().createDirectories(deep, 0755).ok());
  EXPECT_TRUE(fs().createDirectories(deep, 0755).ok());
  EXPECT_TRUE(fs().createDirectories(env_->root(), 0755).ok());
  make(deep + s + "hivetrim.log", "x");
  EXPECT_TRUE(query(deep + s + "hivetrim.log").exists);
  // A file where a directory should be.
  EXPECT_FALSE(fs().createDirectories(deep + s + "hivetrim.log" + s + "d", 0755).ok());
}

TEST_P(FileSystemContract, RemovingNeedsAFile) {
  EXPECT_FALSE(fs().removeFile(at("missing.log")).ok());
  ASSERT_TRUE(fs().createDirectories(at("sub"), 0755).ok());
  EXPECT_FALSE(fs().removeFile(at("sub")).ok());
  make(at("hivetrim.log"), "x");
  EXPECT_TRUE(fs().removeFile(at("hivetrim.log")).ok());
  EXPECT_FALSE(query(at("hivetrim.log")).exists);
}

}  // namespace contract
