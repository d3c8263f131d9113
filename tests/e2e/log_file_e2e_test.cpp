// The log file of the real hivetrim.exe: its plain lines beside the coloured
// ones, appending, rotation into time-stamped backups, retention, and log
// files it cannot use. ctest runs these under TZ=Asia/Tokyo (see
// CMakeLists.txt), so the local times of the records and the UTC times of the
// backup names differ.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "key_fixture.h"
#include "other_path_names.h"
#include "program_usage.h"
#include "version.h"
#include "win32_file_security.h"
#include "write_file.h"

namespace {

using e2e::writeFile;
using platform::fromWide;
using platform::toWide;  // the tests' names hold no NUL, so value() holds
using testing::ElementsAre;
using testing::StartsWith;

constexpr std::int64_t kMaxLogSize = 10 * 1'048'576;
constexpr std::int64_t kMillisecondsPerHour = 60LL * 60 * 1000;
constexpr std::int64_t kMillisecondsPerDay = 24 * kMillisecondsPerHour;
using e2e::kBanner;

// A trimming run of only a few listing passes: 12 values trimmed to 5.
constexpr std::size_t kSeededValues = 12;
constexpr const wchar_t* kTrimArguments = L"-count-values-to-skip-key=5 -count-values-to-read=8";
constexpr std::array<const char*, 2> kTrimMessages = {"Notifications key count before cleaning: 12",
                                                      "Notifications key count: 5"};

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;

// --- Times -----------------------------------------------------------------

std::int64_t utcNowMilliseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const auto ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return (ticks - kUnixEpochInFileTime) / 10'000;
}

// The stamp of a backup name, such as 2024-03-05T14-07-09.123, for a UTC time.
std::string backupStamp(std::int64_t utcMilliseconds) {
  const auto ticks = static_cast<std::uint64_t>(utcMilliseconds * 10'000 + kUnixEpochInFileTime);
  const FILETIME fileTime{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME time;
  FileTimeToSystemTime(&fileTime, &time);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u-%02u-%02u.%03u", time.wYear, time.wMonth, time.wDay, time.wHour,
                time.wMinute, time.wSecond, time.wMilliseconds);
  return text;
}

std::string backupName(std::int64_t utcMilliseconds) { return "hivetrim-" + backupStamp(utcMilliseconds) + ".log"; }

// The UTC time in a name of the form the program gives its backups; nothing
// for any other name, or for a date that does not exist.
std::optional<std::int64_t> backupTime(const std::string& name) {
  const std::regex form(R"(hivetrim-(\d{4})-(\d{2})-(\d{2})T(\d{2})-(\d{2})-(\d{2})\.(\d{3})\.log)");
  std::smatch parts;
  if (!std::regex_match(name, parts, form)) return std::nullopt;
  const auto field = [&parts](std::size_t index) { return static_cast<WORD>(std::stoi(parts[index].str())); };
  SYSTEMTIME time{};
  time.wYear = field(1);
  time.wMonth = field(2);
  time.wDay = field(3);
  time.wHour = field(4);
  time.wMinute = field(5);
  time.wSecond = field(6);
  time.wMilliseconds = field(7);
  FILETIME fileTime;
  if (!SystemTimeToFileTime(&time, &fileTime)) return std::nullopt;
  const auto ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime);
  const std::int64_t milliseconds = (ticks - kUnixEpochInFileTime) / 10'000;
  // A day past the month's end would read as a day of the next month.
  if (backupStamp(milliseconds) != parts[0].str().substr(9, 23)) return std::nullopt;
  return milliseconds;
}

// Minutes on a scale that grows with local time, from the parts that a record
// stamp shows.
std::int64_t minuteScale(int twoDigitYear, int month, int day, int hour, int minute) {
  return ((((twoDigitYear * 12LL + (month - 1)) * 31 + (day - 1)) * 24 + hour) * 60) + minute;
}

std::int64_t localMinutes(const SYSTEMTIME& time) {
  return minuteScale(time.wYear % 100, time.wMonth, time.wDay, time.wHour, time.wMinute);
}

// The local time of a record stamp such as "05 Mar 24 09:07 JST", or nothing
// when the stamp has another form. The zone is an abbreviation in capitals or
// an offset such as +0530 or +03.
std::optional<std::int64_t> stampMinutes(const std::string& stamp) {
  const std::regex form(R"((\d{2}) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\d{2}) (\d{2}):(\d{2}) )"
                        R"(([A-Z]+|[+-]\d{2}(\d{2})?))");
  std::smatch parts;
  if (!std::regex_match(stamp, parts, form)) return std::nullopt;
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int month = static_cast<int>(std::find(kMonths.begin(), kMonths.end(), parts[2].str()) - kMonths.begin()) + 1;
  const int day = std::stoi(parts[1].str());
  const int hour = std::stoi(parts[4].str());
  const int minute = std::stoi(parts[5].str());
  if (day < 1 || day > 31 || hour > 23 || minute > 59) return std::nullopt;
  return minuteScale(std::stoi(parts[3].str()), month, day, hour, minute);
}

// --- Files -----------------------------------------------------------------

void setReadOnly(const std::wstring& path) { ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY)); }

bool isReadOnly(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Lines of an earlier run, cut to `size` bytes and ending in a line feed.
std::string earlierLog(std::size_t size) {
  const std::string line = "time=\"01 Jan 24 00:00 JST\" level=info msg=\"Notifications key count: 500\" event=main\n";
  std::string text;
  text.reserve(size);
  while (text.size() + line.size() < size) text += line;
  text.append(size - 1 - text.size(), '.');
  text += '\n';
  return text;
}

// Compares file contents of megabytes without printing them.
testing::AssertionResult hasContent(const std::optional<std::string>& actual, const std::string& expected) {
  if (!actual) return testing::AssertionFailure() << "the file cannot be read";
  if (*actual == expected) return testing::AssertionSuccess();
  const auto [differs, ignored] = std::mismatch(actual->begin(), actual->end(), expected.begin(), expected.end());
  const std::size_t offset = static_cast<std::size_t>(differs - actual->begin());
  return testing::AssertionFailure() << "holds " << actual->size() << " bytes where " << expected.size()
                                     << " are expected; from byte " << offset << " it reads \""
                                     << actual->substr(offset, 120) << "\" where \"" << expected.substr(offset, 120)
                                     << "\" is expected";
}

struct Entry {
  std::string name;
  bool isDirectory = false;
};

// The entries of a directory, sorted by name.
std::vector<Entry> entriesOf(const std::wstring& directory) {
  std::vector<Entry> entries;
  WIN32_FIND_DATAW data;
  const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") {
      entries.push_back({fromWide(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    }
  } while (FindNextFileW(search, &data));
  FindClose(search);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Leaves out the file that the runs' locks are on (log_sharing_e2e_test's).
std::vector<std::string> namesIn(const std::wstring& directory) {
  std::vector<std::string> names;
  for (const Entry& entry : entriesOf(directory)) {
    if (entry.name != "hivetrim.log.lock") names.push_back(entry.name);
  }
  return names;
}

struct Backup {
  std::string name;
  std::int64_t time = 0;
};

// The files in `directory` named like the program's backups.
std::vector<Backup> backupsIn(const std::wstring& directory) {
  std::vector<Backup> backups;
  for (const Entry& entry : entriesOf(directory)) {
    if (entry.isDirectory) continue;
    if (const std::optional<std::int64_t> time = backupTime(entry.name)) backups.push_back({entry.name, *time});
  }
  return backups;
}

// Whether a read-only file in `directory` still opens for writing. It does for
// root under Wine, which keeps the attribute as Unix mode 0444, and root
// bypasses that.
bool readOnlyFilesOpenForWriting(const std::wstring& directory) {
  const std::wstring path = directory + L"\\read-only-probe";
  writeFile(path, "probe");
  setReadOnly(path);
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool opened = file != INVALID_HANDLE_VALUE;
  if (opened) CloseHandle(file);
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
  return opened;
}

// --- Log lines ---------------------------------------------------------------

std::string plainLine(const std::string& stamp, const std::string& level, const std::string& message) {
  return "time=\"" + stamp + "\" level=" + level + " msg=\"" + message + "\" event=main\n";
}

std::string colouredInfoLine(const std::string& stamp, const std::string& message) {
  const std::string padding(44 - std::min<std::size_t>(44, message.size()), ' ');
  return "\x1b[36mINFO\x1b[0m[" + stamp + "] " + message + padding + "  \x1b[36mevent\x1b[0m=main\n";
}

// The stamps of the coloured records on standard error, in order.
std::vector<std::string> consoleStamps(const std::string& error) {
  const std::regex stamp("\x1b\\[0m\\[([^\\]]*)\\]");
  std::vector<std::string> stamps;
  for (const std::string& line : support::linesWithoutFeeds(error)) {
    std::smatch found;
    if (std::regex_search(line, found, stamp)) stamps.push_back(found[1].str());
  }
  return stamps;
}

std::string withoutStamps(const std::string& error) {
  return std::regex_replace(error, std::regex("\x1b\\[0m\\[[^\\]]*\\]"), "\x1b[0m[]");
}

// A run ends without waiting for its retention pass, and a pass cut short
// leaves the rest to a later one; every run starts another. A counting run
// ends too soon for its pass to get far, so this makes short trimming runs
// until `settled` holds. The bound only guards against a run-away loop.
testing::AssertionResult settleRetention(const e2e::Sandbox& sandbox, const std::function<bool()>& settled) {
  constexpr int kMaxRuns = 20;
  for (int run = 0; !settled(); ++run) {
    if (run == kMaxRuns) return testing::AssertionFailure() << "not settled after " << kMaxRuns << " more runs";
    const e2e::RunResult result = sandbox.run(kTrimArguments);
    if (result.timedOut || result.status != 0) {
      return testing::AssertionFailure() << "a further run failed: " << result.status << " " << result.error;
    }
  }
  return testing::AssertionSuccess();
}

class LogFileE2eTest : public e2e::NotificationsKeyTest {
 protected:
  LogFileE2eTest() : NotificationsKeyTest(kSeededValues) {}

  static std::wstring logPath(const e2e::Sandbox& in) { return in.path(L"hivetrim.log"); }
  std::wstring logPath() const { return logPath(sandbox); }

  // The file lines of a trimming run, made from the time stamps of its two
  // records on standard error.
  static std::array<std::string, 2> trimRunLines(const e2e::RunResult& result) {
    const std::vector<std::string> stamps = consoleStamps(result.error);
    if (stamps.size() != kTrimMessages.size()) {
      ADD_FAILURE() << "standard error does not hold the two records of a trimming run: " << result.error;
      return {};
    }
    return {plainLine(stamps[0], "info", kTrimMessages[0]), plainLine(stamps[1], "info", kTrimMessages[1])};
  }

  static std::string trimRunFile(const e2e::RunResult& result) {
    const std::array<std::string, 2> lines = trimRunLines(result);
    return lines[0] + lines[1];
  }

  // A trimming run with a fresh log file, for comparing console output.
  e2e::RunResult normalRun() const {
    const e2e::Sandbox reference;
    e2e::RunResult result = reference.run(kTrimArguments);
    EXPECT_TRUE(e2e::fileExists(logPath(reference)));
    reseed();
    return result;
  }
};

TEST_F(LogFileE2eTest, ARunWritesOnePlainLinePerRecordWithTheTimeStampsOfTheConsoleLines) {
  SYSTEMTIME before;
  GetLocalTime(&before);
  const e2e::RunResult result = sandbox.run(kTrimArguments);
  SYSTEMTIME after;
  GetLocalTime(&after);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0u) << result.error;
  EXPECT_EQ(result.output, kBanner);
  EXPECT_EQ(e2e::notifications::count(), 5u);

  const std::vector<std::string> stamps = consoleStamps(result.error);
  ASSERT_EQ(stamps.size(), kTrimMessages.size()) << result.error;
  std::string console;
  std::string file;
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    SCOPED_TRACE(stamps[i]);
    const std::optional<std::int64_t> minutes = stampMinutes(stamps[i]);
    ASSERT_TRUE(minutes.has_value());
    EXPECT_GE(*minutes, localMinutes(before));
    EXPECT_LE(*minutes, localMinutes(after));
    console += colouredInfoLine(stamps[i], kTrimMessages[i]);
    file += plainLine(stamps[i], "info", kTrimMessages[i]);
  }
  EXPECT_EQ(result.error, console);
  EXPECT_EQ(e2e::readFile(logPath()), file);
}

// The parse ends the process before the first record, which alone opens the
// log file: none is made, and an existing one is neither written nor rotated.
TEST_F(LogFileE2eTest, AHelpRequestOrABadOptionLeavesTheLogFileAlone) {
  struct Case {
    const wchar_t* arguments;
    DWORD status;
    std::string message;  // the line before the listing; empty for a help request
    std::optional<std::size_t> existingLogSize;
  };
  const Case cases[] = {
      {L"-h", 0, "", std::nullopt},
      {L"-no-such-option", 2, "flag provided but not defined: -no-such-option", std::nullopt},
      {L"-h", 0, "", kMaxLogSize},
      {L"-count-values-to-read=x", 2, "invalid value \"x\" for flag -count-values-to-read: parse error", kMaxLogSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fromWide(c.arguments) + (c.existingLogSize ? " with a log file at the maximum" : ""));
    const e2e::Sandbox run;
    std::string existing;
    if (c.existingLogSize) {
      existing = earlierLog(*c.existingLogSize);
      writeFile(logPath(run), existing);
    }
    const std::vector<std::string> before = namesIn(run.directory());
    e2e::RunOptions options;
    options.wholeCommandLine = std::wstring(L"hivetrim.exe ") + c.arguments;
    const e2e::RunResult result = run.run(options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, kBanner);
    const std::string usage = expected::programUsage("hivetrim.exe");
    EXPECT_EQ(result.error, c.message.empty() ? usage : c.message + "\n" + usage);
    EXPECT_EQ(namesIn(run.directory()), before);
    if (c.existingLogSize) {
      EXPECT_TRUE(hasContent(e2e::readFile(logPath(run)), existing));
    }
  }
  EXPECT_EQ(e2e::notifications::count(), kSeededValues);
}

TEST_F(LogFileE2eTest, AFatalRecordReachesTheLogFileAndStandardError) {
  e2e::notifications::remove();
  const e2e::RunResult result = sandbox.run(kTrimArguments);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 1u);
  const std::vector<std::string> stamps = consoleStamps(result.error);
  ASSERT_EQ(stamps.size(), 1u) << result.error;
  // Longer than 44 characters in any language, so not padded.
  const std::string message = "Notifications key can't be opened: " + e2e::systemMessage(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(result.error, "\x1b[31mFATA\x1b[0m[" + stamps[0] + "] " + message + "  \x1b[31mevent\x1b[0m=main\n");
  EXPECT_EQ(e2e::readFile(logPath()), plainLine(stamps[0], "fatal", message));
}

TEST_F(LogFileE2eTest, AnExistingSmallLogIsAppendedTo) {
  const std::string earlier = earlierLog(4096);
  writeFile(logPath(), earlier);
  const e2e::RunResult result = sandbox.run(kTrimArguments);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0u) << result.error;
  EXPECT_TRUE(hasContent(e2e::readFile(logPath()), earlier + trimRunFile(result)));
  EXPECT_THAT(namesIn(sandbox.directory()), ElementsAre("hivetrim.exe", "hivetrim.log"));
}

// Every file a run makes beside the exe, and a log it finds made before (by a
// release that gave it the folder's security), open only to the local system
// account, Administrators and the run's account: no other signed-in user can
// read the log, hold it open or lock it. A backup keeps what it had as the
// log.
TEST_F(LogFileE2eTest, TheLogsFilesOpenOnlyToTheSystemAdministratorsAndTheRunsAccount) {
  const bool wine = e2e::runningUnderWine();
  const e2e::RunResult first = sandbox.run(kTrimArguments);
  ASSERT_FALSE(first.timedOut);
  EXPECT_EQ(first.status, 0u) << first.error;
  EXPECT_EQ(support::notRestricted(logPath(), wine), "") << "a new log";
  EXPECT_EQ(support::notRestricted(sandbox.path(L"hivetrim.log.lock"), wine), "") << "the lock file";

  ASSERT_TRUE(DeleteFileW(logPath().c_str())) << GetLastError();
  const std::string earlier = earlierLog(static_cast<std::size_t>(kMaxLogSize));
  writeFile(logPath(), earlier);
  ASSERT_TRUE(support::inheritsItsFolders(logPath(), wine));
  reseed();
  const e2e::RunResult second = sandbox.run(kTrimArguments);
  ASSERT_FALSE(second.timedOut);
  EXPECT_EQ(second.status, 0u) << second.error;
  EXPECT_EQ(withoutStamps(second.error), withoutStamps(first.error)) << "no warning";
  const std::vector<Backup> backups = backupsIn(sandbox.directory());
  ASSERT_EQ(backups.size(), 1u);
  const std::wstring backup = sandbox.path(toWide(backups[0].name).value());
  EXPECT_TRUE(hasContent(e2e::readFile(backup), earlier));
  EXPECT_EQ(support::notRestricted(backup, wine), "") << "the backup of a log made before";
  EXPECT_EQ(support::notRestricted(logPath(), wine), "") << "the log after it";
  EXPECT_TRUE(hasContent(e2e::readFile(logPath()), trimRunFile(second)));
}

// An existing log is moved aside when the first record would bring it to the
// maximum; a running one only when a record would take it past.
TEST_F(LogFileE2eTest, ALogNearTheMaximumIsMovedToABackupStampedWithTheTimeOfTheRun) {
  // The lengths of this run's two lines, from a run of its own.
  std::array<std::int64_t, 2> lineLengths{};
  {
    const e2e::Sandbox probe;
    ASSERT_EQ(probe.run(kTrimArguments).status, 0u);
    const std::vector<std::string> lines = support::linesWithoutFeeds(e2e::readFile(logPath(probe)).value_or(""));
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t i = 0; i < lines.size(); ++i) lineLengths[i] = static_cast<std::int64_t>(lines[i].size()) + 1;
  }

  enum class Rotation { none, beforeFirstRecord, beforeSecondRecord };
  struct Case {
    const char* name;
    std::int64_t overMaximum;  // the size is the maximum plus this, less the lines that fit
    std::size_t linesThatFit;
    Rotation rotation;
  };
  const Case cases[] = {
      {"larger than the maximum", 1000, 0, Rotation::beforeFirstRecord},
      {"one byte under the maximum", -1, 0, Rotation::beforeFirstRecord},
      {"brought to the maximum by the first record", 0, 1, Rotation::beforeFirstRecord},
      {"brought to the maximum by both records", 0, 2, Rotation::none},
      {"taken past the maximum by the second record", 1, 2, Rotation::beforeSecondRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reseed();
    const e2e::Sandbox run;
    std::int64_t size = kMaxLogSize + c.overMaximum;
    for (std::size_t i = 0; i < c.linesThatFit; ++i) size -= lineLengths[i];
    const std::string earlier = earlierLog(static_cast<std::size_t>(size));
    writeFile(logPath(run), earlier);

    const std::int64_t start = utcNowMilliseconds();
    const e2e::RunResult result = run.run(kTrimArguments);
    const std::int64_t end = utcNowMilliseconds();
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0u) << result.error;
    const std::array<std::string, 2> lines = trimRunLines(result);

    const std::vector<Backup> backups = backupsIn(run.directory());
    if (c.rotation == Rotation::none) {
      EXPECT_THAT(namesIn(run.directory()), ElementsAre("hivetrim.exe", "hivetrim.log"));
      EXPECT_TRUE(hasContent(e2e::readFile(logPath(run)), earlier + lines[0] + lines[1]));
      continue;
    }
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_THAT(namesIn(run.directory()), ElementsAre(backups[0].name, "hivetrim.exe", "hivetrim.log"));
    EXPECT_GE(backups[0].time, start) << backups[0].name;
    EXPECT_LE(backups[0].time, end) << backups[0].name;
    const std::optional<std::string> backup = e2e::readFile(run.path(toWide(backups[0].name).value()));
    if (c.rotation == Rotation::beforeFirstRecord) {
      EXPECT_TRUE(hasContent(backup, earlier));
      EXPECT_TRUE(hasContent(e2e::readFile(logPath(run)), lines[0] + lines[1]));
    } else {
      EXPECT_TRUE(hasContent(backup, earlier + lines[0]));
      EXPECT_TRUE(hasContent(e2e::readFile(logPath(run)), lines[1]));
    }
  }
}

TEST_F(LogFileE2eTest, AfterARotationOnlyTheNewBackupRemainsAndLookAlikesAreUntouched) {
  const std::int64_t now = utcNowMilliseconds();
  for (const std::int64_t age : {kMillisecondsPerHour, 2 * kMillisecondsPerDay, 13 * kMillisecondsPerDay}) {
    writeFile(sandbox.path(toWide(backupName(now - age)).value()), "an older backup\n");
  }
  // Compressed backups count too, although the program never makes one.
  const std::wstring compressed = sandbox.path(toWide(backupName(now - 3 * kMillisecondsPerDay) + ".gz").value());
  writeFile(compressed, "an older compressed backup\n");
  const std::vector<std::string> lookAlikes = {
      "hivetrim-notes.log",
      "hivetrim.log.1",
      "hivetrim-2024-02-30T10-00-00.000.log",  // there is no 30 February
      "hivetrim-2024-13-05T14-07-09.123.log",  // nor a month 13
      "hivetrim-2024-03-05T14-07-09.123.txt",
      "other-2024-03-05T14-07-09.123.log",
  };
  for (const std::string& name : lookAlikes) writeFile(sandbox.path(toWide(name).value()), "kept: " + name + "\n");
  // Named like a backup newer than any: were it counted, it would outlive the
  // new backup.
  const std::string directoryName = backupName(now + kMillisecondsPerDay);
  const std::wstring directory = sandbox.path(toWide(directoryName).value());
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  writeFile(directory + L"\\inside.txt", "kept\n");
  const std::string earlier = earlierLog(kMaxLogSize - 1);
  writeFile(logPath(), earlier);

  const std::int64_t start = utcNowMilliseconds();
  const e2e::RunResult result = sandbox.run(kTrimArguments);
  const std::int64_t end = utcNowMilliseconds();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0u) << result.error;
  EXPECT_TRUE(hasContent(e2e::readFile(logPath()), trimRunFile(result)));

  ASSERT_TRUE(settleRetention(sandbox, [this, &compressed] {
    return backupsIn(sandbox.directory()).size() <= 1 && !e2e::fileExists(compressed);
  }));
  const std::vector<Backup> backups = backupsIn(sandbox.directory());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_GE(backups[0].time, start) << backups[0].name;
  EXPECT_LE(backups[0].time, end) << backups[0].name;
  EXPECT_TRUE(hasContent(e2e::readFile(sandbox.path(toWide(backups[0].name).value())), earlier));
  for (const std::string& name : lookAlikes) {
    EXPECT_EQ(e2e::readFile(sandbox.path(toWide(name).value())), "kept: " + name + "\n") << name;
  }
  EXPECT_EQ(e2e::readFile(directory + L"\\inside.txt"), "kept\n");
  std::vector<std::string> expected = lookAlikes;
  expected.insert(expected.end(), {backups[0].name, directoryName, "hivetrim.exe", "hivetrim.log"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(sandbox.directory()), expected);
}

// A backup left by a run whose clock was set years ahead outranks every
// later one; the backup a rotation has just made must survive the pass that
// follows it all the same.
TEST_F(LogFileE2eTest, ABackupStampedInTheFutureNeverCostsTheBackupARotationJustMade) {
  const std::string future = "hivetrim-2099-01-01T00-00-00.000.log";
  writeFile(sandbox.path(toWide(future).value()), "from a clock set wrong\n");
  // Removed by any pass: its absence shows that the passes ran.
  const std::wstring older = sandbox.path(toWide(backupName(utcNowMilliseconds() - kMillisecondsPerDay)).value());
  writeFile(older, "an older backup\n");
  const std::string earlier = earlierLog(kMaxLogSize);
  writeFile(logPath(), earlier);

  // Long enough for the pass that follows the rotation to be over before
  // the run ends: some thousand listings of the twelve values.
  const std::int64_t start = utcNowMilliseconds();
  const e2e::RunResult result = sandbox.run(L"-count-values-to-skip-key=5 -count-values-to-read=3000");
  const std::int64_t end = utcNowMilliseconds();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0u) << result.error;
  EXPECT_TRUE(hasContent(e2e::readFile(logPath()), trimRunFile(result)));
  EXPECT_FALSE(e2e::fileExists(older)) << "no retention pass ran";

  const std::vector<Backup> backups = backupsIn(sandbox.directory());
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_GE(backups[0].time, start) << backups[0].name;
  EXPECT_LE(backups[0].time, end) << backups[0].name;
  EXPECT_TRUE(hasContent(e2e::readFile(sandbox.path(toWide(backups[0].name).value())), earlier));
  EXPECT_EQ(backups[1].name, future);
}

TEST_F(LogFileE2eTest, ABackupOlderThanFourteenDaysGoesWithoutARotation) {
  struct Case {
    const char* name;
    std::optional<std::string> existingLog;
    std::int64_t age;
  };
  const Case cases[] = {
      {"no log file yet", std::nullopt, 15 * kMillisecondsPerDay},
      {"a small log file", earlierLog(2048), 14 * kMillisecondsPerDay + kMillisecondsPerHour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const e2e::Sandbox run;
    const std::wstring backup = run.path(toWide(backupName(utcNowMilliseconds() - c.age)).value());
    writeFile(backup, "an old backup\n");
    if (c.existingLog) writeFile(logPath(run), *c.existingLog);
    reseed();
    const e2e::RunResult result = run.run(kTrimArguments);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0u) << result.error;
    EXPECT_TRUE(settleRetention(run, [&backup] { return !e2e::fileExists(backup); }));
    EXPECT_THAT(namesIn(run.directory()), ElementsAre("hivetrim.exe", "hivetrim.log"));
    EXPECT_THAT(e2e::readFile(logPath(run)).value_or(""), StartsWith(c.existingLog.value_or("time=")));
  }
}

// The writer cannot open a read-only file for appending, so it moves the file
// aside and gives the new one the same permission.
TEST_F(LogFileE2eTest, ASmallReadOnlyLogIsMovedAsideIntoAReadOnlyLog) {
  if (readOnlyFilesOpenForWriting(sandbox.directory())) {
    GTEST_SKIP() << "read-only files open for writing here (root under Wine keeps the attribute as Unix mode 0444, "
                    "which root bypasses), so the log is appended to rather than moved aside";
  }
  const std::string earlier = earlierLog(4096);
  writeFile(logPath(), earlier);
  setReadOnly(logPath());
  const e2e::RunResult result = sandbox.run(kTrimArguments);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0u) << result.error;
  const std::vector<Backup> backups = backupsIn(sandbox.directory());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(hasContent(e2e::readFile(sandbox.path(toWide(backups[0].name).value())), earlier));
  EXPECT_TRUE(hasContent(e2e::readFile(logPath()), trimRunFile(result)));
  EXPECT_TRUE(isReadOnly(logPath()));
}

TEST_F(LogFileE2eTest, AReadOnlyLogAtTheMaximumRotatesIntoAReadOnlyLog) {
  const std::string earlier = earlierLog(kMaxLogSize);
  writeFile(logPath(), earlier);
  setReadOnly(logPath());
  const e2e::RunResult result = sandbox.run(kTrimArguments);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0u) << result.error;
  const std::vector<Backup> backups = backupsIn(sandbox.directory());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(hasContent(e2e::readFile(sandbox.path(toWide(backups[0].name).value())), earlier));
  // Read-only, and still written through the handle that created it.
  EXPECT_TRUE(hasContent(e2e::readFile(logPath()), trimRunFile(result)));
  EXPECT_TRUE(isReadOnly(logPath()));
}

// A log file the program cannot use changes nothing on the console.
void expectConsoleAsInANormalRun(const e2e::RunResult& result, const e2e::RunResult& normal) {
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(normal.status, 0u) << normal.error;
  EXPECT_EQ(consoleStamps(normal.error).size(), kTrimMessages.size()) << normal.error;
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(result.output, normal.output);
  EXPECT_EQ(withoutStamps(result.error), withoutStamps(normal.error));
  EXPECT_EQ(e2e::notifications::count(), 5u);
}

// Opening it for appending and moving it aside both fail: the run's records
// go to a file of their own under a backup name.
TEST_F(LogFileE2eTest, ALogHeldOpenWithoutSharingLeavesTheConsoleAsInANormalRunAndTheRecordsApart) {
  const e2e::RunResult normal = normalRun();
  const std::string earlier = earlierLog(4096);
  writeFile(logPath(), earlier);
  const HANDLE held =
      CreateFileW(logPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const e2e::RunResult result = sandbox.run(kTrimArguments);
  CloseHandle(held);
  expectConsoleAsInANormalRun(result, normal);
  EXPECT_TRUE(hasContent(e2e::readFile(logPath()), earlier));
  const std::vector<Backup> apart = backupsIn(sandbox.directory());
  ASSERT_EQ(apart.size(), 1u);
  EXPECT_THAT(namesIn(sandbox.directory()), ElementsAre(apart[0].name, "hivetrim.exe", "hivetrim.log"));
  EXPECT_EQ(e2e::readFile(sandbox.path(toWide(apart[0].name).value())), trimRunFile(result));
}

// hivetrim.log is a symbolic link into a directory that does not exist, which
// no one can create a file through, root included. Wine 8 cannot make such a
// link itself, so the Unix side makes it.
TEST_F(LogFileE2eTest, ALogThatCannotBeCreatedLeavesTheConsoleAsInANormalRun) {
  if (!support::wineUnixPath(sandbox.directory()))
    GTEST_SKIP() << "the symbolic link is made from the Unix side under Wine";
  const e2e::RunResult normal = normalRun();
  ASSERT_EQ(support::runUnixShell(sandbox.directory(), "ln -s missing/hivetrim.log hivetrim.log"), "");
  // Windows calls see through the link, so only the Unix side can remove it.
  struct LinkRemover {
    const std::wstring& directory;
    ~LinkRemover() { EXPECT_EQ(support::runUnixShell(directory, "rm hivetrim.log"), ""); }
  } linkRemover{sandbox.directory()};

  const e2e::RunResult result = sandbox.run(kTrimArguments);
  expectConsoleAsInANormalRun(result, normal);
  // The dangling link does not show, and nothing was made beside it.
  EXPECT_THAT(namesIn(sandbox.directory()), ElementsAre("hivetrim.exe"));
}

}  // namespace
