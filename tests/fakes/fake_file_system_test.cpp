#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "fake_file_system.h"
#include "file_system_contract.h"

namespace {

using contract::FileSystemContract;

using fakes::FakeFileSystem;
using fakes::FsOp;

class FakeEnvironment final : public contract::Environment {
 public:
  FakeEnvironment(std::string root, char separator) : root_(std::move(root)), separator_(separator) {
    fs_.addDirectory(root_);
  }
  platform::FileSystem& fileSystem() override { return fs_; }
  std::string root() const override { return root_; }
  char separator() const override { return separator_; }
  std::string read(const std::string& path) override { return fs_.contents(path).value_or("<missing>"); }
  std::uint32_t reportedPermission(std::uint32_t permission) const override { return permission; }
  bool enforcesReadOnly() const override { return true; }
  std::optional<bool> restricted(const std::string& path) override { return fs_.restricted(path); }

 private:
  FakeFileSystem fs_;
  std::string root_;
  char separator_;
};

INSTANTIATE_TEST_SUITE_P(
    Fake, FileSystemContract,
    testing::Values(contract::EnvironmentFactory{"WindowsPaths",
                                                 [] { return std::make_unique<FakeEnvironment>("C:\\work", '\\'); }},
                    contract::EnvironmentFactory{"PosixPaths",
                                                 [] { return std::make_unique<FakeEnvironment>("/work", '/'); }}),
    contract::environmentName);

TEST(FakeFileSystem, InjectedFailuresHitOnlyTheirPathAndRunOut) {
  FakeFileSystem fs;
  fs.addFile("C:\\logs\\a.log", "");
  fs.addFile("C:\\logs\\b.log", "");
  fs.fail(FsOp::openForAppend, "C:\\logs\\a.log", 2);
  EXPECT_TRUE(fs.openForAppend("C:\\logs\\b.log").ok());
  EXPECT_FALSE(fs.openForAppend("C:\\logs\\a.log").ok());
  EXPECT_FALSE(fs.openForAppend("C:\\logs\\a.log").ok());
  EXPECT_TRUE(fs.openForAppend("C:\\logs\\a.log").ok());

  fs.fail(FsOp::write, "C:\\logs\\b.log", FakeFileSystem::kAlways, 3);
  const platform::FileHandle file = fs.openForAppend("C:\\logs\\b.log").value();
  for (int i = 0; i < 2; ++i) {
    const platform::WriteResult result = fs.writeFile(file, "abcdef");
    EXPECT_EQ(result.written, 3);
    EXPECT_TRUE(result.error.has_value());
  }
  EXPECT_EQ(fs.contents("C:\\logs\\b.log"), "abcabc");
}

TEST(FakeFileSystem, AnOpenFileMovesWithItsHandlesAndAClosedHandleIsGone) {
  FakeFileSystem fs;
  fs.addFile("/logs/hivetrim.log", "old\n");
  platform::FileHandle file = fs.openForAppend("/logs/hivetrim.log").value();
  EXPECT_TRUE(fs.renameFile("/logs/hivetrim.log", "/logs/backup.log").ok());
  EXPECT_EQ(fs.writeFile(file, "moved\n").written, 6);
  EXPECT_EQ(fs.contents("/logs/backup.log"), "old\nmoved\n");
  EXPECT_TRUE(file.close().ok());
  EXPECT_TRUE(fs.writeFile(file, "x").error.has_value());
  EXPECT_EQ(fs.misusedHandles(), 1);
  EXPECT_THAT(
      fs.callTexts({FsOp::rename, FsOp::write}),
      testing::ElementsAre("rename /logs/hivetrim.log /logs/backup.log", "write /logs/hivetrim.log 6", "write  1"));
}

// How a test finds a handle left open: every file open and every lock held
// counts until the handle that holds it closes it, and one given up unclosed
// stays counted.
TEST(FakeFileSystem, EveryOpenFileAndHeldLockCountsUntilItsHandleGoes) {
  FakeFileSystem fs;
  fs.addFile("C:\\logs\\hivetrim.log", "");
  platform::FileHandle::Native leaked = 0;
  {
    auto appending = fs.openForAppend("C:\\logs\\hivetrim.log");
    auto created = fs.createForAppend("C:\\logs\\new.log", 0600, platform::FileAccess::inherited);
    auto lock = fs.lockFile("C:\\logs\\hivetrim.log.lock", 0, 0, platform::FileAccess::restricted);
    ASSERT_TRUE(appending.ok() && created.ok() && lock.ok());
    EXPECT_EQ(fs.openHandles(), 3u);
    created.value().reset();
    EXPECT_EQ(fs.openHandles(), 2u);
    platform::FileHandle moved = std::move(lock).value();
    EXPECT_EQ(fs.openHandles(), 2u);
    leaked = moved.release();
  }
  EXPECT_EQ(fs.openHandles(), 1u);
  platform::FileHandle(fs, leaked, platform::FileHandle::Kind::lock).reset();
  EXPECT_EQ(fs.openHandles(), 0u);
  EXPECT_EQ(fs.misusedHandles(), 0);
}

TEST(FakeFileSystem, AFileLockIsSharedByEveryUserOfTheFakeAndCanBeMadeToFail) {
  const std::string path = "C:\\logs\\hivetrim.log.lock";
  FakeFileSystem fs;
  auto held = fs.lockFile(path, 0, 0, platform::FileAccess::restricted);
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(fs.contents(path), "");  // made, with its directory
  EXPECT_EQ(fs.permission(path), 0600u);
  bool waited = false;
  std::thread waiter([&] { waited = fs.lockFile(path, 0, 120'000, platform::FileAccess::restricted).ok(); });
  EXPECT_TRUE(fs.waitForLockWaiters(path, 1));
  // Another slot is a lock of its own.
  auto other = fs.lockFile(path, 1, 0, platform::FileAccess::restricted);
  ASSERT_TRUE(other.ok());
  other.value().reset();
  held.value().reset();
  waiter.join();
  EXPECT_TRUE(waited);

  fs.fail(FsOp::lock, path, 1);
  EXPECT_FALSE(
      fs.lockFile(path, 0, 120'000, platform::FileAccess::restricted).ok());  // at once, though nobody holds it
  auto again = fs.lockFile(path, 0, 0, platform::FileAccess::restricted);
  ASSERT_TRUE(again.ok());
  const platform::FileHandle::Native stale = again.value().get();
  again.value().reset();
  // A second owner of the same lock, as a bug in one would make: no longer held.
  platform::FileHandle(fs, stale, platform::FileHandle::Kind::lock).reset();
  EXPECT_EQ(fs.misusedHandles(), 1);
  const std::string lock = "lock " + path;
  const std::string unlock = "unlock " + path;
  EXPECT_THAT(fs.callTexts({FsOp::lock, FsOp::unlock}),
              testing::ElementsAre(lock + " 0 0", lock + " 1 0", unlock + " 1", unlock + " 0", lock + " 0 120000",
                                   unlock + " 0", lock + " 0 120000", lock + " 0 0", unlock + " 0", "unlock "));
  // A holder that never lets go: the wait ends at once.
  fs.holdLockForever(path, 0);
  EXPECT_FALSE(fs.lockFile(path, 0, 120'000, platform::FileAccess::restricted).ok());
  EXPECT_TRUE(fs.lockFile(path, 1, 0, platform::FileAccess::restricted).ok());
  fs.holdLockForever(path, 0, false);
  EXPECT_TRUE(fs.lockFile(path, 0, 0, platform::FileAccess::restricted).ok());
  fs.addDirectory("C:\\logs\\sub");
  EXPECT_FALSE(fs.lockFile("C:\\logs\\sub", 0, 0, platform::FileAccess::restricted).ok());
}

TEST(FakeFileSystem, ARenameNeverReplacesAndMovesADirectoryWithAllInIt) {
  FakeFileSystem fs;
  fs.addFile("/logs/hivetrim.log/inner.txt", "inside\n");
  fs.addFile("/logs/taken.log", "kept\n");
  EXPECT_FALSE(fs.renameFile("/logs/hivetrim.log", "/logs/taken.log").ok());
  EXPECT_TRUE(fs.renameFile("/logs/hivetrim.log", "/logs/moved").ok());
  EXPECT_THAT(fs.files(), testing::ElementsAre("/logs/moved/inner.txt", "/logs/taken.log"));
  EXPECT_EQ(fs.queryFile("/logs/hivetrim.log").value().exists, false);
  EXPECT_EQ(fs.queryFile("/logs/moved").value().exists, true);
  fs.addFile("/logs/other.log", "x");
  EXPECT_FALSE(fs.renameFile("/logs/other.log", "/logs/moved").ok());  // a directory has the name
  EXPECT_EQ(fs.contents("/logs/taken.log"), "kept\n");
}

TEST(FakeFileSystem, ABareNameAndItsDotPathAreTheSameFile) {
  FakeFileSystem fs;
  fs.addFile("hivetrim.log", "x");
  EXPECT_TRUE(fs.renameFile(".\\hivetrim.log", ".\\hivetrim-2024-03-05T14-07-09.123.log").ok());
  auto listed = fs.listDirectory(".");
  ASSERT_TRUE(listed.ok());
  EXPECT_THAT(listed.value(),
              testing::ElementsAre(platform::DirectoryEntry{"hivetrim-2024-03-05T14-07-09.123.log", false}));
}

}  // namespace
