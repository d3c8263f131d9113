// The Win32 file system on the real (Wine's) file system, each test in a
// fresh temporary directory.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "file_system_contract.h"
#include "logging/rotating_log_file.h"
#include "other_path_names.h"
#include "platform/wide_text.h"
#include "platform/win32.h"
#include "remove_tree.h"
#include "win32_file_security.h"
#include "win32_read_file.h"

namespace {

using contract::FileSystemContract;
using platform::toWide;  // the tests' paths hold no NUL, so value() holds

// A new directory under the temporary directory, removed with everything in
// it at the end.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    path_ = std::wstring(temp, length) + L"hivetrim-fs-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
    support::removeTree(path_);
    EXPECT_TRUE(CreateDirectoryW(path_.c_str(), nullptr)) << GetLastError();
  }
  ~TemporaryDirectory() { support::removeTree(path_); }

  std::string path() const { return platform::fromWide(path_); }
  std::string at(const std::string& name) const { return path() + "\\" + name; }

 private:
  std::wstring path_;
};

std::string readFile(const std::string& path) {
  return support::readFile(toWide(path).value()).value_or("<cannot open>");
}

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(toWide(path).value().c_str()); }

// Wine keeps the read-only attribute as the file's Unix mode, which does not
// stop root: under Wine run as root a read-only file opens for writing.
bool readOnlyFilesRefuseWriting(const TemporaryDirectory& directory) {
  const std::wstring probe = toWide(directory.at("read-only-probe")).value();
  const HANDLE created =
      CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY, nullptr);
  if (created == INVALID_HANDLE_VALUE) return true;
  CloseHandle(created);
  const HANDLE reopened = CreateFileW(probe.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (reopened != INVALID_HANDLE_VALUE) CloseHandle(reopened);
  SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(probe.c_str());
  return reopened == INVALID_HANDLE_VALUE;
}

class Win32Environment final : public contract::Environment {
 public:
  platform::FileSystem& fileSystem() override { return fs_; }
  std::string root() const override { return directory_.path(); }
  char separator() const override { return '\\'; }
  std::string read(const std::string& path) override { return readFile(path); }
  std::uint32_t reportedPermission(std::uint32_t permission) const override {
    return (permission & 0200) ? 0666 : 0444;
  }
  bool enforcesReadOnly() const override { return enforcesReadOnly_; }
  std::optional<bool> restricted(const std::string& path) override {
    const bool wine = support::wineUnixPath(toWide(directory_.path()).value()).has_value();
    if (support::notRestricted(toWide(path).value(), wine).empty()) return true;
    if (support::inheritsItsFolders(toWide(path).value(), wine)) return false;
    return std::nullopt;
  }

 private:
  platform::Win32FileSystem fs_;
  TemporaryDirectory directory_;
  bool enforcesReadOnly_ = readOnlyFilesRefuseWriting(directory_);
};

INSTANTIATE_TEST_SUITE_P(Win32, FileSystemContract,
                         testing::Values(contract::EnvironmentFactory{
                             "TemporaryDirectory", [] { return std::make_unique<Win32Environment>(); }}),
                         contract::environmentName);

class Win32FileSystemTest : public testing::Test {
 protected:
  platform::FileHandle make(const std::string& path, const std::string& bytes, std::uint32_t permission = 0644) {
    auto created = fs.createForAppend(path, permission, platform::FileAccess::inherited);
    EXPECT_TRUE(created.ok()) << created.error().text;
    if (!created.ok()) return {};
    EXPECT_EQ(fs.writeFile(created.value(), bytes).written, static_cast<std::int64_t>(bytes.size()));
    return std::move(created).value();
  }

  platform::Win32FileSystem fs;
  TemporaryDirectory directory;
};

using OpenFor = platform::FileResult<platform::FileHandle> (*)(platform::FileSystem&, const std::string&);
const struct {
  const char* how;
  OpenFor open;
} kLogOpens[] = {
    {"append", [](platform::FileSystem& fs, const std::string& p) { return fs.openForAppend(p); }},
    {"create", [](platform::FileSystem& fs,
                  const std::string& p) { return fs.createForAppend(p, 0600, platform::FileAccess::inherited); }},
};

TEST_F(Win32FileSystemTest, ALogHandleWritesAtTheEndWhateverOthersWrote) {
  for (const auto& open : kLogOpens) {
    SCOPED_TRACE(open.how);
    const std::string path = directory.at(std::string(open.how) + ".log");
    ASSERT_TRUE(make(path, "abc").close().ok());
    auto logging = open.open(fs, path);
    ASSERT_TRUE(logging.ok()) << logging.error().text;
    EXPECT_EQ(fs.writeFile(logging.value(), "d").written, 1);
    // Another program appends meanwhile through a handle of its own.
    const HANDLE other = CreateFileW(toWide(path).value().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
    SetFilePointer(other, 0, nullptr, FILE_END);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(other, "XYZ", 3, &written, nullptr));
    CloseHandle(other);

    EXPECT_EQ(fs.writeFile(logging.value(), "ef").written, 2);
    EXPECT_TRUE(logging.value().close().ok());
    EXPECT_EQ(readFile(path), "abcdXYZef");
  }
}

TEST_F(Win32FileSystemTest, AnOpenLogFileCanBeReadWrittenMovedAndDeletedByOthers) {
  for (const auto& open : kLogOpens) {
    SCOPED_TRACE(open.how);
    const std::string path = directory.at("hivetrim.log");
    const std::string moved = directory.at("moved.log");
    ASSERT_TRUE(make(path, "existing\n").close().ok());
    auto file = open.open(fs, path);
    ASSERT_TRUE(file.ok()) << file.error().text;
    for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}}) {
      const HANDLE other = CreateFileW(toWide(path).value().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      EXPECT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
      CloseHandle(other);
    }
    // Another run's rotation, as MoveFileExW does it; the handle follows.
    EXPECT_TRUE(MoveFileExW(toWide(path).value().c_str(), toWide(moved).value().c_str(), MOVEFILE_REPLACE_EXISTING))
        << GetLastError();
    EXPECT_EQ(fs.writeFile(file.value(), "after\n").written, 6);
    EXPECT_EQ(readFile(moved), "existing\nafter\n");
    // And a retention pass.
    EXPECT_TRUE(DeleteFileW(toWide(moved).value().c_str())) << GetLastError();
    EXPECT_TRUE(file.value().close().ok());
    EXPECT_EQ(attributesOf(moved), INVALID_FILE_ATTRIBUTES);
  }
}

// Whether lock slot 0 of `path` is had at once through a handle of its own.
bool lockable(platform::FileSystem& fs, const std::string& path) {
  return fs.lockFile(path, 0, 0, platform::FileAccess::restricted).ok();  // and let go at once
}

// A lock on the file itself, so every spelling that reaches the file takes
// the same lock: a lock named after the spelling gave three locks for
// C:\Program Files\..., C:\PROGRA~1\... and \\?\C:\..., and none shared
// between drive letters of one folder.
TEST_F(Win32FileSystemTest, AFileLockIsOneForEverySpellingOfItsPath) {
  const std::string name = "hivetrim.log.lock";
  const std::string path = directory.at(name);
  auto held = fs.lockFile(path, 0, 0, platform::FileAccess::restricted);
  ASSERT_TRUE(held.ok()) << held.error().text;
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string slashes = path;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  const bool underWine = support::wineUnixPath(toWide(directory.path()).value()).has_value();
  const support::OtherNamesOf others(toWide(directory.path()).value());
  std::vector<std::pair<std::string, std::string>> spellings = {
      {"upper case", upper},
      {"forward slashes", slashes},
      {"relative", name},
      {"through a dot", directory.path() + "\\.\\" + name},
      {"the \\\\?\\ form", "\\\\?\\" + path},
  };
  // Under Wine every name below can be made; on Windows the kit's own step
  // covers what this machine's volume or shares lack.
  const auto missing = [underWine](const std::string& what) {
    if (underWine) {
      ADD_FAILURE() << what;
    } else {
      std::printf("[ note     ] %s\n", what.c_str());
    }
  };
  if (const std::optional<std::wstring> shortDirectory = support::shortPathOf(toWide(directory.path()).value())) {
    spellings.emplace_back("the 8.3 short name", platform::fromWide(*shortDirectory) + "\\" + name);
  } else {
    missing("the directory has no short name");
  }
  if (!others.drive().empty()) {
    spellings.emplace_back("another drive letter", platform::fromWide(others.drive()) + "\\" + name);
  }
  if (!others.share().empty()) {
    const std::string share = platform::fromWide(others.share());
    spellings.emplace_back("a UNC name", share + "\\" + name);
    spellings.emplace_back("a \\\\?\\UNC name", "\\\\?\\UNC\\" + share.substr(2) + "\\" + name);
  }
  if (others.drive().empty() || others.share().empty()) missing("not every other name could be made: " + others.why());
  wchar_t previous[MAX_PATH + 1];
  GetCurrentDirectoryW(MAX_PATH + 1, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(toWide(directory.path()).value().c_str()));
  for (const auto& [what, spelling] : spellings) {
    // The spelling reaches the file ...
    EXPECT_NE(attributesOf(spelling), INVALID_FILE_ATTRIBUTES) << what << ": " << spelling;
    // ... and its lock is the one held.
    EXPECT_FALSE(lockable(fs, spelling)) << what << ": " << spelling;
  }
  EXPECT_TRUE(lockable(fs, directory.at("other.log.lock")));
  SetCurrentDirectoryW(previous);
  held.value().reset();
  for (const auto& [what, spelling] : spellings) {
    if (what != "relative") {
      EXPECT_TRUE(lockable(fs, spelling)) << what << ": " << spelling;
    }
  }
}

bool underWine(const TemporaryDirectory& directory) {
  return support::wineUnixPath(toWide(directory.path()).value()).has_value();
}

// The security of a restricted file: the descriptor it is made with, and
// what the file system kept of it. Wine keeps only what a Unix mode can say
// (the owner, with the local system account beside it) and drops
// Administrators' entry and the protection; that a standard account is
// refused the open only Windows can show.
TEST_F(Win32FileSystemTest, ARestrictedFileOpensOnlyToTheSystemAdministratorsAndItsMaker) {
  const std::string account = support::processAccountSid();
  PSECURITY_DESCRIPTOR made = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      toWide(platform::Win32FileSystem::restrictedSecurity()).value().c_str(), SDDL_REVISION_1, &made, nullptr))
      << platform::Win32FileSystem::restrictedSecurity();
  const std::unique_ptr<void, decltype(&LocalFree)> madeOwner(made, &LocalFree);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(made, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the directory's inheritable entries would widen it";
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL madeDacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(made, &present, &madeDacl, &defaulted));
  ASSERT_TRUE(present && madeDacl);
  support::FileSecurity entries;
  support::readEntries(madeDacl, entries);
  EXPECT_THAT(entries.fullAccess, testing::ElementsAre(support::kLocalSystemSid, support::kAdministratorsSid, account));
  EXPECT_THAT(entries.partAccess, testing::IsEmpty());

  // What the file system keeps of it, for each file made restricted, and of
  // one made with the folder's security.
  const std::string lockFile = directory.at("sub\\hivetrim.log.lock");  // and its directory made
  auto held = fs.lockFile(lockFile, 0, 0, platform::FileAccess::restricted);
  ASSERT_TRUE(held.ok()) << held.error().text;
  EXPECT_EQ(support::notRestricted(toWide(lockFile).value(), underWine(directory)), "");
  const std::string log = directory.at("sub\\hivetrim.log");
  auto created = fs.createForAppend(log, 0600, platform::FileAccess::restricted);
  ASSERT_TRUE(created.ok()) << created.error().text;
  EXPECT_TRUE(created.value().close().ok());
  EXPECT_EQ(support::notRestricted(toWide(log).value(), underWine(directory)), "");
  const std::string open = directory.at("sub\\open.log");
  ASSERT_TRUE(make(open, "x").close().ok());
  EXPECT_TRUE(support::inheritsItsFolders(toWide(open).value(), underWine(directory)));
  auto openLock = fs.lockFile(directory.at("sub\\open.lock"), 0, 0, platform::FileAccess::inherited);
  ASSERT_TRUE(openLock.ok()) << openLock.error().text;
  openLock.value().reset();
  EXPECT_TRUE(support::inheritsItsFolders(toWide(directory.at("sub\\open.lock")).value(), underWine(directory)));

  // Another handle, as another run's would be: refused at once while held.
  const HANDLE other = CreateFileW(toWide(lockFile).value().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
  OVERLAPPED region{};
  EXPECT_FALSE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  // A bounded wait gives up.
  EXPECT_FALSE(fs.lockFile(lockFile, 0, 200, platform::FileAccess::restricted).ok());
  held.value().reset();
  EXPECT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region));
  // An existing lock file is taken as it is, whoever made it.
  EXPECT_FALSE(lockable(fs, lockFile));
  CloseHandle(other);  // closing a handle frees its locks
  EXPECT_TRUE(lockable(fs, lockFile));
}

// A file made with its folder's security gets the restricted one, also while
// a program holds it open sharing nothing (READ_CONTROL and WRITE_DAC take
// part in no sharing check); a directory keeps its own, and a missing file
// is an error with the system's code.
TEST_F(Win32FileSystemTest, RestrictingAFileWorksWhoeverHoldsItAndLeavesADirectory) {
  const std::string path = directory.at("hivetrim.log");
  ASSERT_TRUE(make(path, "made before\n").close().ok());
  ASSERT_TRUE(support::inheritsItsFolders(toWide(path).value(), underWine(directory)));
  const HANDLE holder = CreateFileW(toWide(path).value().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
  const auto restricted = fs.restrictAccess(path);
  CloseHandle(holder);
  EXPECT_TRUE(restricted.ok()) << restricted.error().text;
  EXPECT_EQ(support::notRestricted(toWide(path).value(), underWine(directory)), "");
  EXPECT_EQ(readFile(path), "made before\n");
  EXPECT_TRUE(fs.restrictAccess(path).ok());  // and again, as it is

  const std::string folder = directory.at("folder.log");
  ASSERT_TRUE(fs.createDirectories(folder, 0755).ok());
  const support::FileSecurity before = support::securityOf(toWide(folder).value());
  EXPECT_TRUE(fs.restrictAccess(folder).ok());
  const support::FileSecurity after = support::securityOf(toWide(folder).value());
  EXPECT_EQ(after.fullAccess, before.fullAccess);
  EXPECT_EQ(after.partAccess, before.partAccess);

  const auto missing = fs.restrictAccess(directory.at("missing.log"));
  ASSERT_FALSE(missing.ok());
  ASSERT_TRUE(missing.error().cause.has_value());
  EXPECT_EQ(missing.error().cause->code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  // The system's message, which a warning record shows.
  EXPECT_EQ(missing.error().cause->text(), platform::Win32SystemMessages().messageFor(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(missing.error().cause->text(), platform::unknownErrorText(ERROR_FILE_NOT_FOUND));
}

// The writer on a folder of this machine: every file it makes, and the log it
// finds made before, open only to the local system account, Administrators
// and their maker, and a backup keeps the security it had as the log. So
// does the file that takes the records in the log's place.
TEST_F(Win32FileSystemTest, TheLogFileWriterRestrictsEveryFileOnALocalFolder) {
  const bool wine = underWine(directory);
  const std::string log = directory.at("hivetrim.log");
  const std::string backup = directory.at("hivetrim-2024-03-05T14-07-09.123.log");
  EXPECT_FALSE(fs.isRemoteDrive(directory.path().substr(0, 3)));
  EXPECT_FALSE(fs.isRemoteDrive(""));
  fakes::FakeClock clock;
  {
    logging::RotatingLogFile writer(log, fs, clock);
    EXPECT_EQ(writer.write("first record\n").error, std::nullopt);
    EXPECT_EQ(writer.takeWarning(), std::nullopt);
  }
  EXPECT_EQ(support::notRestricted(toWide(log).value(), wine), "") << "a new log";
  EXPECT_EQ(support::notRestricted(toWide(log + ".lock").value(), wine), "") << "the lock file";

  // A log made before, with the folder's security, one record short of full.
  ASSERT_TRUE(DeleteFileW(toWide(log).value().c_str()));
  std::string full(logging::RotatingLogFile::kMaxSize - 5, 'o');
  full.back() = '\n';
  ASSERT_TRUE(make(log, full).close().ok());
  ASSERT_TRUE(support::inheritsItsFolders(toWide(log).value(), wine));
  {
    logging::RotatingLogFile writer(log, fs, clock);
    EXPECT_EQ(writer.write("second record\n").error, std::nullopt);
    EXPECT_EQ(writer.takeWarning(), std::nullopt);
  }
  EXPECT_TRUE(readFile(backup) == full);
  EXPECT_EQ(support::notRestricted(toWide(backup).value(), wine), "") << "a backup of a log made before";
  EXPECT_EQ(support::notRestricted(toWide(log).value(), wine), "") << "the log after it";

  // A program holds the log sharing nothing: a file of its own takes the
  // record.
  const HANDLE holder = CreateFileW(toWide(log).value().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
  {
    logging::RotatingLogFile writer(log, fs, clock);
    EXPECT_EQ(writer.write("third record\n").error, std::nullopt);
  }
  CloseHandle(holder);
  const std::string fallback = directory.at("hivetrim-2024-03-05T14-07-09.124.log");
  EXPECT_EQ(readFile(fallback), "third record\n");
  EXPECT_EQ(support::notRestricted(toWide(fallback).value(), wine), "") << "the file in the log's place";
  EXPECT_EQ(readFile(log), "second record\n");
}

// The writer on a share: the files it makes have the share's security, which
// its administrator sets, and a log it finds keeps its own, so that every
// machine that writes there can open them. Under Wine the share is a UNC
// name through the prefix's dosdevices, for the folder itself.
TEST_F(Win32FileSystemTest, TheLogFileWriterLeavesTheFilesOnAShareTheShareSecurity) {
  const bool wine = underWine(directory);
  const support::OtherNamesOf others(toWide(directory.path()).value());
  if (others.share().empty()) {
    if (wine) FAIL() << others.why();
    GTEST_SKIP() << "no share reaches the folder: " << others.why();
  }
  const std::string share = platform::fromWide(others.share());
  ASSERT_EQ(logging::RotatingLogFile::accessFor(fs, share + "\\hivetrim.log"), platform::FileAccess::inherited);
  fakes::FakeClock clock;
  {
    logging::RotatingLogFile writer(share + "\\hivetrim.log", fs, clock);
    EXPECT_EQ(writer.write("through the share\n").error, std::nullopt);
  }
  EXPECT_EQ(readFile(directory.at("hivetrim.log")), "through the share\n");
  EXPECT_TRUE(support::inheritsItsFolders(toWide(directory.at("hivetrim.log")).value(), wine)) << "a new log";
  EXPECT_TRUE(support::inheritsItsFolders(toWide(directory.at("hivetrim.log.lock")).value(), wine)) << "the lock file";

  // A log made before, full: moved aside with its own security.
  ASSERT_TRUE(DeleteFileW(toWide(directory.at("hivetrim.log")).value().c_str()));
  std::string full(logging::RotatingLogFile::kMaxSize, 'o');
  full.back() = '\n';
  ASSERT_TRUE(make(directory.at("hivetrim.log"), full).close().ok());
  {
    logging::RotatingLogFile writer("\\\\?\\UNC\\" + share.substr(2) + "\\hivetrim.log", fs, clock);
    EXPECT_EQ(writer.write("through the share again\n").error, std::nullopt);
  }
  const std::string backup = directory.at("hivetrim-2024-03-05T14-07-09.123.log");
  EXPECT_TRUE(readFile(backup) == full);
  EXPECT_TRUE(support::inheritsItsFolders(toWide(backup).value(), wine)) << "the backup";
  EXPECT_TRUE(support::inheritsItsFolders(toWide(directory.at("hivetrim.log")).value(), wine)) << "the log after it";
}

TEST_F(Win32FileSystemTest, OnlyTheOwnerWriteBitDecidesTheReadOnlyAttribute) {
  const struct {
    std::uint32_t permission;
    bool readOnly;
  } cases[] = {{0600, false}, {0644, false}, {0200, false}, {0444, true}, {0400, true}, {0, true}};
  for (const auto& c : cases) {
    const std::string path = directory.at("file-" + std::to_string(c.permission) + ".log");
    platform::FileHandle file = make(path, "through the new handle\n", c.permission);
    EXPECT_TRUE(file.close().ok());
    EXPECT_EQ(readFile(path), "through the new handle\n");
    EXPECT_EQ((attributesOf(path) & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly) << std::oct << c.permission;
    const auto status = fs.queryFile(path);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value().permission, c.readOnly ? 0444u : 0666u);
  }
  // The attribute counts however it was set.
  const std::string marked = directory.at("marked.log");
  ASSERT_TRUE(make(marked, "x").close().ok());
  ASSERT_TRUE(SetFileAttributesW(toWide(marked).value().c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(fs.queryFile(marked).value().permission, 0444u);
  if (readOnlyFilesRefuseWriting(directory)) {
    EXPECT_FALSE(fs.openForAppend(marked).ok());
  }
}

TEST_F(Win32FileSystemTest, AFailedRemovalLeavesTheReadOnlyAttribute) {
  const std::string path = directory.at("hivetrim-2024-03-05T14-07-09.123.log");
  ASSERT_TRUE(make(path, "x", 0444).close().ok());
  // Held open by a program that does not share deletion.
  const HANDLE held = CreateFileW(toWide(path).value().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_FALSE(fs.removeFile(path).ok());
  EXPECT_NE(attributesOf(path) & FILE_ATTRIBUTE_READONLY, 0u);
  CloseHandle(held);
  EXPECT_TRUE(fs.removeFile(path).ok());
  EXPECT_EQ(attributesOf(path), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Win32FileSystemTest, DirectoryPathsMayBeRelativeOrUseForwardSlashes) {
  wchar_t previous[MAX_PATH + 1];
  GetCurrentDirectoryW(MAX_PATH + 1, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(toWide(directory.path()).value().c_str()));
  EXPECT_TRUE(fs.createDirectories(".", 0755).ok());
  EXPECT_TRUE(fs.createDirectories("a\\b\\", 0755).ok());
  const auto listed = fs.listDirectory(".");
  SetCurrentDirectoryW(previous);
  ASSERT_TRUE(listed.ok());
  EXPECT_THAT(listed.value(), testing::ElementsAre(platform::DirectoryEntry{"a", true}));
  EXPECT_NE(attributesOf(directory.at("a\\b")) & FILE_ATTRIBUTE_DIRECTORY, 0u);

  EXPECT_TRUE(fs.createDirectories(directory.path() + "/c/d", 0755).ok());
  EXPECT_NE(attributesOf(directory.at("c\\d")) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

// Two writers of one log, as two runs are, each with a handle of its own:
// every record whole and once. Appends through handles of their own can
// land on the same bytes where the file system does not serialise them
// (Wine's do), so the writers also share the log's lock for each record.
TEST_F(Win32FileSystemTest, TwoWritersOfOneLogLoseNoRecord) {
  const std::string log = directory.at("hivetrim.log");
  constexpr int kRecords = 3000;
  fakes::FakeClock clock;
  logging::RotatingLogFile first(log, fs, clock);
  logging::RotatingLogFile second(log, fs, clock);
  const auto writeAll = [](logging::RotatingLogFile& writer, const char* name) {
    for (int i = 0; i < kRecords; ++i) {
      const std::string record = std::string(name) + " record " + std::to_string(i) + " ....................\n";
      ASSERT_EQ(writer.write(record).error, std::nullopt);
    }
  };
  std::thread one([&] { writeAll(first, "first"); });
  std::thread two([&] { writeAll(second, "second"); });
  one.join();
  two.join();
  std::map<std::string, int> next;
  int count = 0;
  const std::string content = readFile(log);
  std::size_t start = 0;
  for (std::size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1, ++count) {
    const std::string line = content.substr(start, end - start);
    char name[16] = {};
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%15s record %d ....................", name, &i), 2) << line;
    ASSERT_EQ(line, std::string(name) + " record " + std::to_string(i) + " ....................");
    EXPECT_EQ(i, next[name]++) << line;
  }
  EXPECT_EQ(start, content.size()) << "a torn record at the end";
  EXPECT_EQ(count, 2 * kRecords);
}

// The writer on the real file system: a full read-only log moved aside at
// the first record, and retention pruning what Windows lists.
TEST_F(Win32FileSystemTest, TheLogFileWriterMovesAFullReadOnlyLogAsideAndPrunesOldBackups) {
  const std::string log = directory.at("hivetrim.log");
  std::string full(logging::RotatingLogFile::kMaxSize - 5, 'o');
  full.back() = '\n';
  ASSERT_TRUE(make(log, full, 0444).close().ok());
  ASSERT_TRUE(make(directory.at("hivetrim-2024-03-01T00-00-00.000.log"), "older backup\n", 0444).close().ok());
  ASSERT_TRUE(make(directory.at("hivetrim-notes.log"), "not a backup\n").close().ok());
  fakes::FakeClock clock;
  {
    logging::RotatingLogFile writer(log, fs, clock);
    const platform::WriteResult outcome = writer.write("first record\n");
    EXPECT_EQ(outcome.written, 13);
    EXPECT_EQ(outcome.error, std::nullopt);
    writer.waitForRetention();
  }
  const std::string backup = directory.at("hivetrim-2024-03-05T14-07-09.123.log");
  EXPECT_TRUE(readFile(backup) == full);  // not printed when it fails: 10 MiB
  EXPECT_NE(attributesOf(backup) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(readFile(log), "first record\n");
  EXPECT_NE(attributesOf(log) & FILE_ATTRIBUTE_READONLY, 0u);
  auto listed = fs.listDirectory(directory.path());
  ASSERT_TRUE(listed.ok());
  using platform::DirectoryEntry;
  EXPECT_THAT(listed.value(), testing::UnorderedElementsAre(
                                  DirectoryEntry{"hivetrim.log", false}, DirectoryEntry{"hivetrim-notes.log", false},
                                  DirectoryEntry{"hivetrim-2024-03-05T14-07-09.123.log", false},
                                  DirectoryEntry{"hivetrim.log.lock", false}));
}

// A directory at the log's path is moved aside as a file is, and a backup
// name that is taken, by a directory or by a file, sends the log to the next
// free millisecond: nothing is replaced.
TEST_F(Win32FileSystemTest, TheLogFileWriterMovesADirectoryAsideAndNeverReplacesABackup) {
  const std::string log = directory.at("hivetrim.log");
  ASSERT_TRUE(fs.createDirectories(log, 0755).ok());
  ASSERT_TRUE(make(log + "\\inner.txt", "inside\n").close().ok());
  fakes::FakeClock clock;
  {
    logging::RotatingLogFile writer(log, fs, clock);
    EXPECT_EQ(writer.write("first record\n").error, std::nullopt);
  }
  const std::string backup = directory.at("hivetrim-2024-03-05T14-07-09.123.log");
  EXPECT_EQ(readFile(backup + "\\inner.txt"), "inside\n");
  EXPECT_EQ(readFile(log), "first record\n");

  // The name the clock gives is taken now, by the directory.
  std::string full(logging::RotatingLogFile::kMaxSize, 'o');
  full.back() = '\n';
  ASSERT_TRUE(make(log, full.substr(13)).close().ok());
  {
    logging::RotatingLogFile writer(log, fs, clock);
    EXPECT_EQ(writer.write("second record\n").error, std::nullopt);
  }
  EXPECT_EQ(readFile(backup + "\\inner.txt"), "inside\n");
  const std::string fileBackup = directory.at("hivetrim-2024-03-05T14-07-09.124.log");
  EXPECT_TRUE(readFile(fileBackup) == "first record\n" + full.substr(13));
  EXPECT_EQ(readFile(log), "second record\n");

  // A millisecond later the clock gives that file's name: it keeps its
  // records, and the log takes the next name. (A reader without delete
  // sharing keeps it from the retention pass, which keeps only the newest.)
  ASSERT_TRUE(make(log, full.substr(14)).close().ok());
  clock.setUtcMilliseconds(clock.utcNowMilliseconds() + 1);
  const HANDLE reader = CreateFileW(toWide(fileBackup).value().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  {
    logging::RotatingLogFile writer(log, fs, clock);
    EXPECT_EQ(writer.write("third record\n").error, std::nullopt);
    writer.waitForRetention();
  }
  CloseHandle(reader);
  EXPECT_TRUE(readFile(fileBackup) == "first record\n" + full.substr(13));
  EXPECT_TRUE(readFile(directory.at("hivetrim-2024-03-05T14-07-09.125.log")) == "second record\n" + full.substr(14));
  EXPECT_EQ(readFile(log), "third record\n");
}

}  // namespace
