// Two runs at once on one log file: a scheduled run and one started by hand,
// each a real hivetrim.exe under Wine (or, where the moment must be exact,
// one of them this test's own writer, which opens the log the way the exe
// does). Every record of both runs must reach the log or its backup, whole
// and once, and the records the log held before must survive.
//
// The runs overlap by construction, not by timing: a long trimming run (a
// wide window over a small key makes thousands of listing passes between its
// two records) has written its first record before the other run starts,
// and is checked to be still running once the other has ended; if it is
// not, the check is made again with a longer run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "key_fixture.h"
#include "logging/rotating_log_file.h"
#include "other_path_names.h"
#include "platform/win32.h"
#include "version.h"
#include "win32_file_security.h"
#include "write_file.h"

namespace {

using e2e::writeFile;
using platform::fromWide;
using platform::toWide;  // the tests' names hold no NUL, so value() holds
using testing::UnorderedElementsAreArray;

constexpr std::int64_t kMaxLogSize = logging::RotatingLogFile::kMaxSize;
using e2e::kBanner;
constexpr std::size_t kSeededValues = 12;
// Trims the twelve values to five in a few passes.
constexpr const wchar_t* kShortTrim = L"-count-values-to-skip-key=5 -count-values-to-read=8";
// Counts only: one record.
constexpr const wchar_t* kCount = L"-cleanup=false";
// The first window of the long run, about as many listing passes: some
// seconds of trimming under Wine. Doubled while the other run outlasts it.
constexpr int kFirstLongWindow = 3000;
constexpr int kLongRunAttempts = 5;
constexpr DWORD kPollMilliseconds = 10;
constexpr DWORD kHangMilliseconds = 180'000;  // only a hang takes this long

// --- Runs in the background ------------------------------------------------

HANDLE inheritableFile(const std::wstring& path) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// hivetrim.exe of `sandbox`, started without waiting for it, its standard
// output and error in files of its own beside it; started by the path
// `executable` when it is given (another name of the sandbox's exe).
class BackgroundRun {
 public:
  BackgroundRun(const e2e::Sandbox& sandbox, const std::wstring& name, const std::wstring& arguments,
                const std::wstring& executable = {})
      : outputPath_(sandbox.path(name + L".out")), errorPath_(sandbox.path(name + L".err")) {
    const std::wstring exe = executable.empty() ? sandbox.executable() : executable;
    const HANDLE output = inheritableFile(outputPath_);
    const HANDLE error = inheritableFile(errorPath_);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process{};
    const std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    if (e2e::createProcess(exe.c_str(), commandLine, TRUE, 0, nullptr, sandbox.directory().c_str(), startup, process)) {
      CloseHandle(process.hThread);
      process_ = process.hProcess;
    } else {
      ADD_FAILURE() << "hivetrim.exe did not start: error " << GetLastError();
    }
    CloseHandle(output);
    CloseHandle(error);
  }
  ~BackgroundRun() {
    if (!process_) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 255);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
  }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  bool started() const { return process_ != nullptr; }
  bool finished() const { return !process_ || WaitForSingleObject(process_, 0) != WAIT_TIMEOUT; }
  // The banner comes before the parse and before the first record.
  bool printedBanner() const { return e2e::readFile(outputPath_).value_or("") == kBanner; }
  // Waits up to `milliseconds` for the end; true when it ended.
  bool waitFor(DWORD milliseconds) const {
    return !process_ || WaitForSingleObject(process_, milliseconds) == WAIT_OBJECT_0;
  }

  e2e::RunResult finish() const {
    e2e::RunResult result;
    if (!process_) return result;
    result.timedOut = !waitFor(kHangMilliseconds);
    if (result.timedOut) TerminateProcess(process_, 255);
    WaitForSingleObject(process_, INFINITE);
    GetExitCodeProcess(process_, &result.status);
    result.output = e2e::readFile(outputPath_).value_or("");
    result.error = e2e::readFile(errorPath_).value_or("");
    return result;
  }

 private:
  std::wstring outputPath_;
  std::wstring errorPath_;
  HANDLE process_ = nullptr;
};

// Waits until `condition` holds; false only after a hang's time.
bool eventually(const std::function<bool()>& condition) {
  for (DWORD waited = 0; waited < kHangMilliseconds; waited += kPollMilliseconds) {
    if (condition()) return true;
    Sleep(kPollMilliseconds);
  }
  return condition();
}

// A helper program beside this one (holdlock.exe, holdfile.exe,
// logwriter.exe), in a process of its own; a holder prints "held" once it
// holds what it was asked to.
class Helper {
 public:
  Helper(const e2e::Sandbox& sandbox, const std::wstring& name, const wchar_t* programName,
         const std::wstring& arguments)
      : outputPath_(sandbox.path(name + L".out")), errorPath_(sandbox.path(name + L".err")) {
    wchar_t self[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    std::wstring program(self, length);
    program = program.substr(0, program.find_last_of(L'\\') + 1) + programName;
    const HANDLE output = inheritableFile(outputPath_);
    const HANDLE error = inheritableFile(errorPath_);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process{};
    const std::wstring commandLine = std::wstring(programName) + L" " + arguments;
    if (e2e::createProcess(program.c_str(), commandLine, TRUE, 0, nullptr, nullptr, startup, process)) {
      CloseHandle(process.hThread);
      process_ = process.hProcess;
    } else {
      ADD_FAILURE() << fromWide(program) << " did not start: error " << GetLastError();
    }
    CloseHandle(output);
    CloseHandle(error);
  }
  ~Helper() {
    if (!process_) return;
    stop();
    CloseHandle(process_);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // True once it holds the lock; false when it ended without it.
  bool held() const {
    return eventually([&] { return output() == "held\n" || !running(); }) && output() == "held\n";
  }
  bool running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  // Ends it as a crash would, and waits for the end.
  void stop() const {
    if (running()) TerminateProcess(process_, 255);
    WaitForSingleObject(process_, INFINITE);
  }
  // Its exit status, once it has ended by itself.
  std::optional<DWORD> status() const {
    DWORD code = 0;
    if (!process_ || WaitForSingleObject(process_, kHangMilliseconds) != WAIT_OBJECT_0) return std::nullopt;
    GetExitCodeProcess(process_, &code);
    return code;
  }
  std::string output() const { return e2e::readFile(outputPath_).value_or(""); }
  std::string error() const { return e2e::readFile(errorPath_).value_or(""); }

 private:
  std::wstring outputPath_;
  std::wstring errorPath_;
  HANDLE process_ = nullptr;
};

// holdlock.exe: the log's lock held as a run would hold it.
class LockHolder : public Helper {
 public:
  LockHolder(const e2e::Sandbox& sandbox, const std::wstring& name, const std::wstring& logPath, int seconds)
      : Helper(sandbox, name, L"holdlock.exe", L"\"" + logPath + L"\" " + std::to_wstring(seconds)) {}
};

// holdfile.exe: the log open for reading with `sharing` ("r", "w", "d" or
// "-"), and with an exclusive byte-range lock over all of it when `lock`.
class FileHolder : public Helper {
 public:
  FileHolder(const e2e::Sandbox& sandbox, const std::wstring& name, const std::wstring& path, const char* sharing,
             bool lock, int seconds)
      : Helper(sandbox, name, L"holdfile.exe",
               L"\"" + path + L"\" " + toWide(sharing).value() + L" " + std::to_wstring(seconds) +
                   (lock ? L" lock" : L"")) {}
};

// logwriter.exe: `records` records named `name` written to the log at `path`
// by hivetrim's own log file writer, as a run on that path would write them.
class LogWriter : public Helper {
 public:
  LogWriter(const e2e::Sandbox& sandbox, const std::wstring& path, const char* name, int records)
      : Helper(sandbox, toWide(name).value(), L"logwriter.exe",
               L"\"" + path + L"\" " + std::to_wstring(records) + L" " + toWide(name).value()),
        name_(name),
        records_(records) {}

  // Its records, as they must land in the log.
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    for (int i = 1; i <= records_; ++i) all.push_back(name_ + " record " + std::to_string(i));
    return all;
  }
  int records() const { return records_; }

 private:
  std::string name_;
  int records_;
};

// --- Records ---------------------------------------------------------------

// The plain lines that the info records on a run's standard error stand for.
std::vector<std::string> fileLinesOf(const e2e::RunResult& run) {
  static const std::regex coloured("\x1b\\[36mINFO\x1b\\[0m\\[([^\\]]*)\\] (.*?) *  \x1b\\[36mevent\x1b\\[0m=main");
  std::vector<std::string> lines;
  for (const std::string& line : support::linesWithoutFeeds(run.error)) {
    std::smatch parts;
    if (std::regex_match(line, parts, coloured)) {
      lines.push_back("time=\"" + parts[1].str() + "\" level=info msg=\"" + parts[2].str() + "\" event=main");
    } else {
      ADD_FAILURE() << "not an info record: " << line;
    }
  }
  return lines;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const std::vector<std::string>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What an earlier run left: its lines, to the byte count given.
std::string earlierLog(std::size_t size) {
  const std::string line = "time=\"01 Jan 24 00:00 JST\" level=info msg=\"an earlier run\" event=main\n";
  std::string text;
  text.reserve(size);
  while (text.size() + line.size() <= size) text += line;
  text.append(size - text.size(), '\n');  // empty lines, which no run writes, make up the rest
  return text;
}

std::int64_t fileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// The log and its backups in `directory`, by name.
std::map<std::string, std::string> logFilesIn(const std::wstring& directory) {
  std::map<std::string, std::string> files;
  WIN32_FIND_DATAW data;
  const HANDLE search = FindFirstFileW((directory + L"\\hivetrim*.log").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    const std::wstring name = data.cFileName;
    files[fromWide(name)] = e2e::readFile(directory + L"\\" + name).value_or("");
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return files;
}

// What the log files hold beyond the earlier lines: every record, each a
// whole line. Fails the test for a torn record or a missing earlier line.
struct Census {
  std::vector<std::string> records;  // in file order, the files by name
  std::size_t earlierLines = 0;
  std::size_t backups = 0;
};

Census censusOf(const std::wstring& directory) {
  Census census;
  for (const auto& [name, content] : logFilesIn(directory)) {
    if (name != "hivetrim.log") ++census.backups;
    EXPECT_TRUE(content.empty() || content.back() == '\n') << name << " ends in a torn record";
    for (const std::string& line : support::linesWithoutFeeds(content)) {
      if (line.empty() || line.find("msg=\"an earlier run\"") != std::string::npos) {
        EXPECT_TRUE(line.empty() || line.starts_with("time=\"01 Jan 24 00:00 JST\"")) << "torn: " << line;
        ++census.earlierLines;
      } else {
        census.records.push_back(line);
      }
    }
  }
  return census;
}

std::size_t linesIn(const std::string& text) { return support::linesWithoutFeeds(text).size(); }

// --- The test's own writer ---------------------------------------------------

// The Win32 file system with a hook before each call of the writer, to stop
// it at an exact step. The handles it gives are its own, so that their closes
// pass here too.
class PausingFileSystem final : public platform::FileSystem {
 public:
  std::function<void(const char* operation)> before = [](const char*) {};

  platform::FileResult<platform::FileStatus> queryFile(const std::string& path) override {
    before("query");
    return real_.queryFile(path);
  }
  platform::FileResult<platform::FileHandle> openForAppend(const std::string& path) override {
    before("append");
    return adopted(real_.openForAppend(path), platform::FileHandle::Kind::file);
  }
  platform::FileResult<platform::FileHandle> createForAppend(const std::string& path, std::uint32_t permission,
                                                             platform::FileAccess access) override {
    before("create");
    return adopted(real_.createForAppend(path, permission, access), platform::FileHandle::Kind::file);
  }
  platform::FileResult<void> restrictAccess(const std::string& path) override {
    before("restrict");
    return real_.restrictAccess(path);
  }
  bool isRemoteDrive(const std::string& root) override { return real_.isRemoteDrive(root); }
  platform::FileResult<void> createDirectories(const std::string& path, std::uint32_t permission) override {
    before("mkdirs");
    return real_.createDirectories(path, permission);
  }
  platform::WriteResult writeFile(const platform::FileHandle& file, std::string_view bytes) override {
    before("write");
    return real_.writeFile(file, bytes);
  }
  platform::FileResult<void> renameFile(const std::string& from, const std::string& to) override {
    before("rename");
    return real_.renameFile(from, to);
  }
  platform::FileResult<std::vector<platform::DirectoryEntry>> listDirectory(const std::string& path) override {
    return real_.listDirectory(path);  // the retention task's, on its own thread
  }
  platform::FileResult<void> removeFile(const std::string& path) override { return real_.removeFile(path); }
  platform::FileResult<platform::FileHandle> lockFile(const std::string& path, std::uint32_t slot,
                                                      std::int64_t waitMilliseconds,
                                                      platform::FileAccess access) override {
    before("lock");
    return adopted(real_.lockFile(path, slot, waitMilliseconds, access), platform::FileHandle::Kind::lock);
  }

 private:
  platform::FileResult<platform::FileHandle> adopted(platform::FileResult<platform::FileHandle> opened,
                                                     platform::FileHandle::Kind kind) {
    if (!opened) return opened.error();
    return platform::FileHandle(*this, opened.value().release(), kind);
  }
  platform::FileResult<void> closeFile(platform::FileHandle::Native file) override {
    before("close");
    return platform::FileHandle(real_, file).close();
  }
  void unlockFile(platform::FileHandle::Native lock) override {
    platform::FileHandle(real_, lock, platform::FileHandle::Kind::lock).reset();
  }

  platform::Win32FileSystem real_;
};

// --- The tests -----------------------------------------------------------------

class LogSharingE2eTest : public e2e::NotificationsKeyTest {
 protected:
  LogSharingE2eTest() : NotificationsKeyTest(kSeededValues) {}

  std::wstring logPath() const { return sandbox.path(L"hivetrim.log"); }

  // Starts a long trimming run, waits until `started` says its first record
  // is in the log, runs `other` to its end, and checks that the long run
  // was still running then; with a longer run each time it was not. Returns
  // both runs' results, the long run's first, or nothing when they never
  // overlapped.
  std::optional<std::pair<e2e::RunResult, e2e::RunResult>> overlap(const std::function<void()>& prepare,
                                                                   const std::function<bool()>& started,
                                                                   const wchar_t* otherArguments) {
    int window = kFirstLongWindow;
    for (int attempt = 1; attempt <= kLongRunAttempts; ++attempt, window *= 2) {
      reseed();
      for (const auto& [name, content] : logFilesIn(sandbox.directory())) {
        DeleteFileW(sandbox.path(toWide(name).value()).c_str());
      }
      prepare();
      const BackgroundRun longRun(sandbox, L"long",
                                  L"-count-values-to-skip-key=5 -count-values-to-read=" + std::to_wstring(window));
      if (!longRun.started()) return std::nullopt;
      if (!eventually([&] { return started() || longRun.finished(); })) {
        ADD_FAILURE() << "the long run wrote no first record";
        return std::nullopt;
      }
      const BackgroundRun otherRun(sandbox, L"other", otherArguments);
      const e2e::RunResult other = otherRun.finish();
      const bool overlapped = !longRun.finished();
      const e2e::RunResult longResult = longRun.finish();
      if (overlapped) return std::make_pair(longResult, other);
      std::fprintf(stderr, "the long run of window %d ended before the other run; once more with a longer one\n",
                   window);
    }
    ADD_FAILURE() << "the long run never outlasted the other run";
    return std::nullopt;
  }
};

// The first run on a machine creates the log while a second run appends to
// it: the creating run's next record must not overwrite the second run's.
TEST_F(LogSharingE2eTest, TheRunThatCreatesTheLogWritesAfterTheOtherRunsRecords) {
  const auto runs = overlap(
      [this] { DeleteFileW(logPath().c_str()); },
      [this] { return e2e::readFile(logPath()).value_or("").find("before cleaning") != std::string::npos; }, kCount);
  ASSERT_TRUE(runs.has_value());
  const auto& [longRun, other] = *runs;
  ASSERT_FALSE(longRun.timedOut || other.timedOut);
  EXPECT_EQ(longRun.status, 0u) << longRun.error;
  EXPECT_EQ(other.status, 0u) << other.error;
  const std::vector<std::string> longLines = fileLinesOf(longRun);
  const std::vector<std::string> otherLines = fileLinesOf(other);
  ASSERT_EQ(longLines.size(), 2u) << longRun.error;
  ASSERT_EQ(otherLines.size(), 1u) << other.error;
  // Each record at the end of the file when it was written.
  EXPECT_EQ(e2e::readFile(logPath()), longLines[0] + "\n" + otherLines[0] + "\n" + longLines[1] + "\n");
  const Census census = censusOf(sandbox.directory());
  EXPECT_EQ(census.backups, 0u);
}

// The long run holds the log open; the other run's first record would bring
// it to the maximum, so the other run moves it aside under the long run's
// handle. The long run's next record goes to the backup or, once its own
// count says the file is full, to the new log.
TEST_F(LogSharingE2eTest, ALogThatAnotherRunHoldsOpenIsMovedAsideWithoutLosingARecord) {
  // 150 bytes short of the maximum: the long run's first record fits, the
  // other run's does not.
  const std::string earlier = earlierLog(static_cast<std::size_t>(kMaxLogSize - 150));
  const auto runs = overlap([&] { writeFile(logPath(), earlier); },
                            [&] { return fileSize(logPath()) > static_cast<std::int64_t>(earlier.size()); }, kCount);
  ASSERT_TRUE(runs.has_value());
  const auto& [longRun, other] = *runs;
  ASSERT_FALSE(longRun.timedOut || other.timedOut);
  EXPECT_EQ(longRun.status, 0u) << longRun.error;
  EXPECT_EQ(other.status, 0u) << other.error;
  const Census census = censusOf(sandbox.directory());
  EXPECT_THAT(census.records, UnorderedElementsAreArray(joined({fileLinesOf(longRun), fileLinesOf(other)})));
  EXPECT_EQ(census.earlierLines, linesIn(earlier));
  EXPECT_EQ(census.backups, 1u);
}

// Both runs find the log full. The test's own writer stands for the first:
// it stops just before it moves the log aside, and the real exe runs
// meanwhile. Without a lock between them both would move the log aside, and
// the second backup would cost the first, which holds the earlier records,
// at the next retention pass.
TEST_F(LogSharingE2eTest, TwoRunsThatBothFindTheLogFullMoveItAsideOnce) {
  const std::string earlier = earlierLog(static_cast<std::size_t>(kMaxLogSize));
  writeFile(logPath(), earlier);
  PausingFileSystem fileSystem;
  platform::Win32Clock clock;
  std::unique_ptr<BackgroundRun> exe;
  bool paused = false;
  fileSystem.before = [&](const char* operation) {
    if (std::string_view(operation) != "rename" || paused) return;
    paused = true;
    exe = std::make_unique<BackgroundRun>(sandbox, L"exe", kShortTrim);
    // The exe reaches the log's lock soon after its banner; under the lock
    // it waits for this writer, and without one it finishes meanwhile. The
    // pause only gives it the time to: the outcome must be the same either
    // way. It stays well inside the exe's own bound on waiting for the lock.
    if (eventually([&] { return exe->printedBanner() || exe->finished(); })) exe->waitFor(2000);
  };
  const std::string ownRecord = "time=\"01 Jan 24 00:00 JST\" level=info msg=\"the test's own run\" event=main\n";
  {
    logging::RotatingLogFile writer(fromWide(logPath()), fileSystem, clock);
    const platform::WriteResult written = writer.write(ownRecord);
    EXPECT_EQ(written.error, std::nullopt) << written.error->text;
    ASSERT_TRUE(paused && exe);
    const e2e::RunResult result = exe->finish();
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0u) << result.error;
    writer.waitForRetention();
    const Census census = censusOf(sandbox.directory());
    EXPECT_THAT(census.records,
                UnorderedElementsAreArray(joined({{ownRecord.substr(0, ownRecord.size() - 1)}, fileLinesOf(result)})));
    EXPECT_EQ(census.earlierLines, linesIn(earlier));
    EXPECT_EQ(census.backups, 1u);
  }
}

// Two real runs start on a full log while the test holds the log's lock, as
// a third run in the middle of a rotation would: once it lets go, one of
// them moves the log aside and the other appends to the new log.
TEST_F(LogSharingE2eTest, TwoRealRunsWaitingForTheLogsLockRotateItOnce) {
  const std::string earlier = earlierLog(static_cast<std::size_t>(kMaxLogSize));
  writeFile(logPath(), earlier);
  platform::Win32FileSystem fileSystem;
  auto held = logging::RotatingLogFile::lockLog(fileSystem, fromWide(logPath()), 0);
  ASSERT_TRUE(held.ok()) << held.error().text;
  std::optional<e2e::RunResult> first;
  std::optional<e2e::RunResult> second;
  {
    const BackgroundRun one(sandbox, L"one", kShortTrim);
    const BackgroundRun two(sandbox, L"two", kCount);
    // Both runs are at the lock once their banners are out, or about to be.
    EXPECT_TRUE(
        eventually([&] { return (one.printedBanner() || one.finished()) && (two.printedBanner() || two.finished()); }));
    held.value().reset();
    first = one.finish();
    second = two.finish();
  }
  ASSERT_FALSE(first->timedOut || second->timedOut);
  EXPECT_EQ(first->status, 0u) << first->error;
  EXPECT_EQ(second->status, 0u) << second->error;
  const Census census = censusOf(sandbox.directory());
  EXPECT_THAT(census.records, UnorderedElementsAreArray(joined({fileLinesOf(*first), fileLinesOf(*second)})));
  EXPECT_EQ(census.earlierLines, linesIn(earlier));
  EXPECT_EQ(census.backups, 1u);
}

// A holder of the log's lock in another process shuts out every spelling of
// the log's path that Wine can show (Windows' own, subst and net share
// included, are the kit's), and a holder that ends, even killed, leaves the
// lock free. holdlock exits 1 with its reason when it cannot have the lock
// in a run's wait.
TEST_F(LogSharingE2eTest, AHolderInAnotherProcessShutsOutEverySpellingUntilItEnds) {
  writeFile(logPath(), "");  // the short name is that of an existing file
  const support::OtherNamesOf others(sandbox.directory());
  ASSERT_FALSE(others.drive().empty() || others.share().empty()) << others.why();
  const std::optional<std::wstring> shortLog = support::shortPathOf(logPath());
  ASSERT_TRUE(shortLog.has_value()) << "the sandbox has no short name";
  const std::wstring& share = others.share();
  const std::vector<std::pair<std::string, std::wstring>> spellings = {
      {"as the exe finds it", logPath()},
      {"in capitals", support::upperCase(logPath())},
      {"the \\\\?\\ form", L"\\\\?\\" + logPath()},
      {"the 8.3 short name", *shortLog},
      {"another drive letter", others.drive() + L"\\hivetrim.log"},
      {"a UNC name", share + L"\\hivetrim.log"},
      {"a \\\\?\\UNC name", L"\\\\?\\UNC\\" + share.substr(2) + L"\\hivetrim.log"},
  };
  LockHolder holder(sandbox, L"holder", L"\\\\?\\" + support::upperCase(logPath()), 600);
  ASSERT_TRUE(holder.held()) << holder.error();
  platform::Win32FileSystem fileSystem;
  for (const auto& [what, spelling] : spellings) {
    EXPECT_NE(GetFileAttributesW(spelling.c_str()), INVALID_FILE_ATTRIBUTES) << what << ": " << fromWide(spelling);
    EXPECT_FALSE(logging::RotatingLogFile::lockLog(fileSystem, fromWide(spelling), 0).ok())
        << what << ": " << fromWide(spelling);
  }
  {
    const LockHolder second(sandbox, L"second", others.drive() + L"\\hivetrim.log", 1);
    EXPECT_EQ(second.status(), std::optional<DWORD>(1));
    EXPECT_EQ(second.output(), "");
    EXPECT_THAT(second.error(), testing::StartsWith("holdlock: the log's lock cannot be had: "));
  }
  holder.stop();
  for (const auto& [what, spelling] : spellings) {
    const auto after = logging::RotatingLogFile::lockLog(fileSystem, fromWide(spelling),
                                                         logging::RotatingLogFile::kSharedLockWaitMilliseconds);
    EXPECT_TRUE(after.ok()) << what << ": " << (after.ok() ? "" : after.error().text);
  }
}

// A program that holds the log open without delete sharing, as a viewer or
// a tail tool may (.NET's FileShare.ReadWrite shares reading and writing
// only): Windows, and Wine, refuse to move the log aside then. The run's
// record goes to the log as it is, past the maximum; once the program has
// let go, the next run moves the log aside with every record in it.
TEST_F(LogSharingE2eTest, AReaderWithoutDeleteSharingCostsNoRecordAndTheNextRunMovesTheLogAside) {
  const std::string earlier = earlierLog(static_cast<std::size_t>(kMaxLogSize - 50));
  writeFile(logPath(), earlier);
  const HANDLE reader = CreateFileW(logPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  // As the run will find it: no move aside.
  ASSERT_FALSE(MoveFileExW(logPath().c_str(), sandbox.path(L"probe.log").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  const e2e::RunResult whileHeld = sandbox.run(kCount);
  CloseHandle(reader);
  ASSERT_FALSE(whileHeld.timedOut);
  EXPECT_EQ(whileHeld.status, 0u) << whileHeld.error;
  ASSERT_EQ(fileLinesOf(whileHeld).size(), 1u) << whileHeld.error;
  Census census = censusOf(sandbox.directory());
  EXPECT_THAT(census.records, UnorderedElementsAreArray(fileLinesOf(whileHeld)));
  EXPECT_EQ(census.earlierLines, linesIn(earlier));
  EXPECT_EQ(census.backups, 0u);
  EXPECT_GT(fileSize(logPath()), kMaxLogSize);

  const e2e::RunResult after = sandbox.run(kCount);
  ASSERT_FALSE(after.timedOut);
  EXPECT_EQ(after.status, 0u) << after.error;
  census = censusOf(sandbox.directory());
  EXPECT_THAT(census.records, UnorderedElementsAreArray(joined({fileLinesOf(whileHeld), fileLinesOf(after)})));
  EXPECT_EQ(census.earlierLines, linesIn(earlier));
  EXPECT_EQ(census.backups, 1u);
  EXPECT_EQ(e2e::readFile(logPath()), fileLinesOf(after)[0] + "\n");
}

// A holder of the log's lock that never lets go, and a log a few records
// short of the maximum: two counts and a trim start at once. Each waits for
// the lock once and then appends without it; none moves the log aside, so
// none can take another's new log for its own, and every record lands
// whole, once, though the log passes the maximum. Once lost a record in two
// sets of nine, when the runs rotated without the lock at the same time.
TEST_F(LogSharingE2eTest, ALockThatIsNeverFreedCostsNoRecordAndMovesNoLogAside) {
  for (const std::size_t short_ : {std::size_t{30}, std::size_t{100}, std::size_t{180}}) {
    SCOPED_TRACE(testing::Message() << short_ << " bytes short of the maximum");
    reseed();
    for (const auto& [name, content] : logFilesIn(sandbox.directory())) {
      DeleteFileW(sandbox.path(toWide(name).value()).c_str());
    }
    const std::string earlier = earlierLog(static_cast<std::size_t>(kMaxLogSize) - short_);
    writeFile(logPath(), earlier);
    LockHolder holder(sandbox, L"holder", logPath(), 600);
    ASSERT_TRUE(holder.held()) << holder.error();
    std::optional<e2e::RunResult> count;
    std::optional<e2e::RunResult> secondCount;
    std::optional<e2e::RunResult> trim;
    {
      const BackgroundRun one(sandbox, L"count", kCount);
      const BackgroundRun two(sandbox, L"second-count", kCount);
      const BackgroundRun three(sandbox, L"trim", kShortTrim);
      count = one.finish();
      secondCount = two.finish();
      trim = three.finish();
    }
    EXPECT_TRUE(holder.running()) << "the holder let go";
    holder.stop();
    ASSERT_FALSE(count->timedOut || secondCount->timedOut || trim->timedOut);
    EXPECT_EQ(count->status, 0u) << count->error;
    EXPECT_EQ(secondCount->status, 0u) << secondCount->error;
    EXPECT_EQ(trim->status, 0u) << trim->error;
    const Census census = censusOf(sandbox.directory());
    EXPECT_THAT(census.records, UnorderedElementsAreArray(
                                    joined({fileLinesOf(*count), fileLinesOf(*secondCount), fileLinesOf(*trim)})));
    EXPECT_EQ(census.records.size(), 4u);
    EXPECT_EQ(census.earlierLines, linesIn(earlier));
    EXPECT_EQ(census.backups, 0u);
    EXPECT_GT(fileSize(logPath()), kMaxLogSize);
  }
}

// A reader of the log of every share mode, and a holder of an exclusive
// byte-range lock over all of it, each in a process of its own, beside a
// count and a trim that start at once: every record of both runs lands once,
// in the log, in a backup of it, or in a file of their own under a backup
// name, and the log keeps what it held. Wine enforces the share modes as
// Windows does (a reader that shares no writing refuses the append, one that
// shares no deletion the move aside), but no byte-range lock on a write, which
// only Windows shows (the kit's step).
TEST_F(LogSharingE2eTest, NoReaderOrByteRangeLockOfTheLogCostsARecord) {
  const struct {
    const char* sharing;
    bool lock;
  } holders[] = {{"-", false},  {"r", false},  {"w", false},   {"d", false}, {"rw", false},
                 {"rd", false}, {"wd", false}, {"rwd", false}, {"rwd", true}};
  for (const auto& held : holders) {
    SCOPED_TRACE(testing::Message() << "a reader sharing " << held.sharing << (held.lock ? ", with the lock" : ""));
    reseed();
    for (const auto& [name, content] : logFilesIn(sandbox.directory())) {
      DeleteFileW(sandbox.path(toWide(name).value()).c_str());
    }
    const std::string earlier = earlierLog(4096);
    writeFile(logPath(), earlier);
    FileHolder holder(sandbox, L"reader", logPath(), held.sharing, held.lock, 600);
    ASSERT_TRUE(holder.held()) << holder.error();
    std::optional<e2e::RunResult> count;
    std::optional<e2e::RunResult> trim;
    {
      const BackgroundRun one(sandbox, L"count", kCount);
      const BackgroundRun two(sandbox, L"trim", kShortTrim);
      count = one.finish();
      trim = two.finish();
    }
    EXPECT_TRUE(holder.running()) << "the reader let go";
    holder.stop();
    ASSERT_FALSE(count->timedOut || trim->timedOut);
    EXPECT_EQ(count->status, 0u) << count->error;
    EXPECT_EQ(trim->status, 0u) << trim->error;
    const Census census = censusOf(sandbox.directory());
    EXPECT_THAT(census.records, UnorderedElementsAreArray(joined({fileLinesOf(*count), fileLinesOf(*trim)})));
    EXPECT_EQ(census.records.size(), 3u);
    EXPECT_EQ(census.earlierLines, linesIn(earlier));
  }
}

// Writers through a share's name of the folder (a UNC path; under Wine a link
// in the prefix's dosdevices) make the log's files with the share's security,
// which its administrator sets, so that every machine that writes there can
// open them, and leave a log they find as it is. They share one lock with the
// runs on the folder's own path: on a full log, two of them and two real runs
// at once move it aside once, and every record lands once. (The writers are
// hivetrim's own writer in processes of their own: Wine's GetModuleFileNameW
// gives an exe started from a share as "UNC\...", without its leading
// separators, so hivetrim.exe itself cannot be run from one here.)
TEST_F(LogSharingE2eTest, WritersThroughAShareTakeItsSecurityAndShareOneLockWithTheOthers) {
  const bool wine = e2e::runningUnderWine();
  const support::OtherNamesOf others(sandbox.directory());
  ASSERT_FALSE(others.share().empty()) << others.why();
  const std::wstring shareLog = others.share() + L"\\hivetrim.log";
  const std::wstring longShareLog = L"\\\\?\\UNC\\" + others.share().substr(2) + L"\\hivetrim.log";
  {
    const LogWriter alone(sandbox, shareLog, "alone", 1);
    EXPECT_EQ(alone.status(), std::optional<DWORD>(0)) << alone.error();
    EXPECT_EQ(alone.output(), "wrote 1\n");
  }
  EXPECT_EQ(e2e::readFile(logPath()), "alone record 1\n");
  EXPECT_TRUE(support::inheritsItsFolders(logPath(), wine)) << "the log";
  EXPECT_TRUE(support::inheritsItsFolders(sandbox.path(L"hivetrim.log.lock"), wine)) << "the lock file";

  ASSERT_TRUE(DeleteFileW(logPath().c_str())) << GetLastError();
  const std::string earlier = earlierLog(static_cast<std::size_t>(kMaxLogSize));
  writeFile(logPath(), earlier);
  std::vector<std::string> lines;
  {
    const LogWriter share(sandbox, shareLog, "share", 50);
    const LogWriter longShare(sandbox, longShareLog, "long-share", 50);
    const BackgroundRun count(sandbox, L"count", kCount);
    const BackgroundRun trim(sandbox, L"trim", kShortTrim);
    for (const LogWriter* writer : {&share, &longShare}) {
      EXPECT_EQ(writer->status(), std::optional<DWORD>(0)) << writer->error();
      EXPECT_EQ(writer->output(), "wrote " + std::to_string(writer->records()) + "\n");
      const std::vector<std::string> own = writer->lines();
      lines.insert(lines.end(), own.begin(), own.end());
    }
    for (const BackgroundRun* run : {&count, &trim}) {
      const e2e::RunResult result = run->finish();
      ASSERT_FALSE(result.timedOut);
      EXPECT_EQ(result.status, 0u) << result.error;
      const std::vector<std::string> own = fileLinesOf(result);
      lines.insert(lines.end(), own.begin(), own.end());
    }
  }
  const Census census = censusOf(sandbox.directory());
  EXPECT_THAT(census.records, UnorderedElementsAreArray(lines));
  EXPECT_EQ(census.records.size(), 103u);
  EXPECT_EQ(census.earlierLines, linesIn(earlier));
  EXPECT_EQ(census.backups, 1u);
}

}  // namespace
