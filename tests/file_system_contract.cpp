#include "file_system_contract.h"

#include <gmock/gmock.h>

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
  const platform::FileWriteResult written = fs().writeFile(opened.value(), "def\n");
  EXPECT_EQ(written.written, 4);
  EXPECT_FALSE(written.error.has_value());
  EXPECT_EQ(fs().closeFile(opened.value()), std::nullopt);
  EXPECT_EQ(env_->read(path), "abcdef\n");
}

TEST_P(FileSystemContract, CreatingTruncatesAnExistingFile) {
  const std::string path = at("hivetrim.log");
  make(path, "a much longer first text\n");
  make(path, "x");
  EXPECT_EQ(env_->read(path), "x");
  EXPECT_EQ(query(path).size, 1);
}

TEST_P(FileSystemContract, ANewReadOnlyFileIsWrittenThroughItsHandleAndCanBeRemoved) {
  const std::string path = at("hivetrim.log");
  make(path, "written through the creating handle\n", 0444);
  EXPECT_EQ(env_->read(path), "written through the creating handle\n");
  EXPECT_EQ(query(path).permission & 0200, 0u);
  if (env_->enforcesReadOnly()) {
    auto opened = fs().openForAppend(path);
    EXPECT_FALSE(opened.ok());
    if (opened.ok()) fs().closeFile(opened.value());
  }
  EXPECT_EQ(fs().removeFile(path), std::nullopt);
  EXPECT_FALSE(query(path).exists);
}

TEST_P(FileSystemContract, RenamingReplacesTheTarget) {
  make(at("hivetrim.log"), "current\n");
  make(at("backup.log"), "older backup\n");
  EXPECT_EQ(fs().renameFile(at("hivetrim.log"), at("backup.log")), std::nullopt);
  EXPECT_FALSE(query(at("hivetrim.log")).exists);
  EXPECT_EQ(env_->read(at("backup.log")), "current\n");
  EXPECT_NE(fs().renameFile(at("missing.log"), at("other.log")), std::nullopt);
}

TEST_P(FileSystemContract, ListingNamesFilesAndDirectoriesOnly) {
  make(at("hivetrim.log"), "x");
  make(at("hivetrim-2024-03-05T14-07-09.123.log"), "y");
  make(at("\xd0\xb6\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb.log"), "z");  // UTF-8 Cyrillic
  ASSERT_EQ(fs().createDirectories(at("sub"), 0755), std::nullopt);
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
  EXPECT_EQ(fs().createDirectories(deep, 0755), std::nullopt);
  EXPECT_EQ(fs().createDirectories(deep, 0755), std::nullopt);
  EXPECT_EQ(fs().createDirectories(env_->root(), 0755), std::nullopt);
  make(deep + s + "hivetrim.log", "x");
  EXPECT_TRUE(query(deep + s + "hivetrim.log").exists);
  // A file where a directory should be.
  EXPECT_NE(fs().createDirectories(deep + s + "hivetrim.log" + s + "d", 0755), std::nullopt);
}

TEST_P(FileSystemContract, RemovingNeedsAFile) {
  EXPECT_NE(fs().removeFile(at("missing.log")), std::nullopt);
  ASSERT_EQ(fs().createDirectories(at("sub"), 0755), std::nullopt);
  EXPECT_NE(fs().removeFile(at("sub")), std::nullopt);
  make(at("hivetrim.log"), "x");
  EXPECT_EQ(fs().removeFile(at("hivetrim.log")), std::nullopt);
  EXPECT_FALSE(query(at("hivetrim.log")).exists);
}

}  // namespace contract
