// The steps of the log's lock (across spellings, sessions and a standard
// user) and of the log file (a directory at its path, a log held open, a
// reader without delete sharing, concurrent runs).
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>

#include "kit_keeper.h"
#include "kit_steps.h"
#include "kit_task.h"
#include "other_path_names.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// The lock steps need holdlock.exe, which takes the log's lock as a run of
// hivetrim takes it, prints "held", holds it for SECONDS and releases it.
void needsHoldlock(const Kit& kit) {
  if (!kit.hasTool("holdlock.exe")) skip("holdlock.exe not in this kit");
}

bool hasLine(const std::string& text, const std::string& line) {
  const std::vector<std::string> all = lines(text);
  return std::find(all.begin(), all.end(), line) != all.end();
}

// Waits until `file` holds `text` (the line `text` when `wholeLine`), at most
// `milliseconds`.
bool waitForText(const std::wstring& file, const std::string& text, int milliseconds, bool wholeLine = false) {
  for (int waited = 0; waited <= milliseconds; waited += 50) {
    const std::string now = readBytes(file);
    if (wholeLine ? hasLine(now, text) : now.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A count-only run of the sandbox's hivetrim.exe (whose log is the one the
// lock is held for) while the lock is held: it must wait, writing nothing,
// and finish once the holder lets go. `released` waits for that.
void requireWaitsForLock(const std::wstring& folder, const std::function<void()>& released, const std::string& holder) {
  const std::wstring log = folder + L"\\hivetrim.log";
  const std::size_t before = readBytes(log).size();
  ProcessOptions options;
  options.timeoutMilliseconds = 120'000;
  Process run({folder + L"\\hivetrim.exe", L"--cleanup=false"}, options, nextOutputFile(L"hivetrim"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const bool waited = !run.waitFor(0) && readBytes(log).size() == before;
  released();
  const ProcessResult result = run.wait();
  require(waited, "a run did not wait for the lock that " + holder + " held");
  require(result.status == 0, "the run that waited for the lock exited with " + std::to_string(result.status));
  require(readBytes(log).size() > before, "the run that waited for the lock wrote no record");
}

// One spelling of the log's path, and what it is.
struct Spelling {
  std::string what;
  std::wstring path;
};

// A drive letter that names nothing, "Y:" downwards; empty when none is free.
std::wstring freeDriveLetter() {
  const DWORD drives = GetLogicalDrives();
  for (wchar_t letter = L'Y'; letter > L'D'; --letter) {
    if (!(drives & (1u << (letter - L'A')))) return std::wstring(1, letter) + L":";
  }
  return L"";
}

std::string randomHex() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  char text[32];
  std::snprintf(text, sizeof text, "%08lx%04lx", static_cast<unsigned long>(counter.LowPart),
                static_cast<unsigned long>(GetCurrentProcessId() & 0xFFFF));
  return text;
}

// Every spelling of `log` that this machine can give, besides the path
// itself: capitals, the \\?\ form, the 8.3 name, another drive letter (subst)
// and a share on this machine (net share), reached by UNC name, each drive
// and share noted and removed after the step. Under Wine, whose subst and
// net share make nothing, the drive and the share are links in the prefix's
// dosdevices folder, which `wineNames` keeps until the step ends. What this
// machine cannot give goes to `missing`.
std::vector<Spelling> spellingsOf(Kit& kit, const std::wstring& folder, std::optional<support::OtherNamesOf>& wineNames,
                                  std::vector<std::string>& missing) {
  const std::wstring log = folder + L"\\hivetrim.log";
  std::vector<Spelling> spellings = {{"capitals", support::upperCase(log)}, {"the \\\\?\\ form", L"\\\\?\\" + log}};
  if (const std::optional<std::wstring> shortLog = support::shortPathOf(log)) {
    spellings.push_back({"the 8.3 name", *shortLog});
  } else {
    missing.emplace_back("the 8.3 name (the volume keeps none)");
  }
  std::wstring drive;
  std::wstring share;
  if (kit.wine) {
    wineNames.emplace(folder);
    drive = wineNames->drive();
    share = wineNames->share();
    if (drive.empty() || share.empty()) missing.push_back("another drive or a share: " + wineNames->why());
  } else {
    drive = freeDriveLetter();
    if (drive.empty()) {
      missing.emplace_back("another drive letter (none is free)");
    } else {
      kit.note("subst", fromWide(drive));
      const ProcessResult mapped = runProcess({L"subst", drive, folder});
      if (mapped.status != 0) {
        missing.push_back("another drive letter (subst failed: " + mapped.output + ")");
        drive.clear();
      }
    }
    const std::wstring name = L"hivetrim-kit-" + wide(randomHex()).substr(0, 6);
    kit.note("share", fromWide(name));
    const ProcessResult shared = runProcess({L"net", L"share", name + L"=" + folder});
    if (shared.status == 0) {
      share = L"\\\\localhost\\" + name;
    } else {
      missing.push_back("a share (net share failed: " + shared.output + ")");
    }
  }
  if (!drive.empty())
    spellings.push_back({"another drive letter (" + fromWide(drive) + ")", drive + L"\\hivetrim.log"});
  if (!share.empty()) {
    spellings.push_back({"a UNC name (" + fromWide(share) + ")", share + L"\\hivetrim.log"});
    spellings.push_back({"the \\\\?\\UNC form", L"\\\\?\\UNC\\" + share.substr(2) + L"\\hivetrim.log"});
  }
  return spellings;
}

// Runs `command` through a task as `account` (SYSTEM, or a user with its
// password), by a .cmd in `folder` that writes its output there; the task
// is noted and deleted after.
struct TaskRun {
  std::wstring output;
  std::wstring name;
};
TaskRun runAsTask(Kit& kit, const std::wstring& folder, const std::wstring& name,
                  const std::vector<std::wstring>& command, const std::wstring& account,
                  const std::wstring& password = L"") {
  TaskRun run{folder + L"\\" + name + L".out.txt", name};
  const std::wstring script = folder + L"\\" + name + L".cmd";
  writeText(script, taskScript(command, run.output));
  kit.note("task", fromWide(name));
  const ProcessResult created = runProcess(createTaskArguments(name, script, account, password));
  require(created.status == 0, "schtasks /Create of " + fromWide(name) + " failed: " + created.output);
  const ProcessResult started = runProcess({L"schtasks", L"/Run", L"/TN", name});
  require(started.status == 0, "schtasks /Run of " + fromWide(name) + " failed: " + started.output);
  return run;
}

}  // namespace

// A directory at the log path is moved aside with its contents.
std::string directoryAtLogStep(Kit& kit) {
  const std::wstring folder = kit.sandbox("directory-at-log");
  const std::wstring logPath = folder + L"\\hivetrim.log";
  fs::create_directories(fs::path(logPath));
  {
    const HANDLE inside = CreateFileW((logPath + L"\\inside.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    require(inside != INVALID_HANDLE_VALUE, "cannot write a file into the directory at the log path");
    CloseHandle(inside);
  }
  seedKey(kKept + 100);
  const ProcessResult run = runHivetrim(folder + L"\\hivetrim.exe");
  require(run.status == 0, "hivetrim exited with " + std::to_string(run.status) + ": " + run.output);
  require(fs::is_regular_file(fs::path(logPath)), "hivetrim.log is no file after the run");
  std::string broken;
  std::vector<std::string> records;
  for (const std::string& line : lines(readBytes(logPath))) {
    if (!std::regex_match(line, kPlainRecord)) broken = line;
    records.push_back(line);
  }
  require(broken.empty(), "a broken line in hivetrim.log: " + broken);
  require(!records.empty() && messageOf(records.back()) == "Notifications key count: 500",
          "the new hivetrim.log does not end with the run's final count");
  std::vector<std::string> movedAside;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(folder))) {
    if (entry.is_directory() && fs::is_regular_file(entry.path() / "inside.txt")) {
      movedAside.push_back(entry.path().filename().string());
    }
  }
  require(movedAside.size() == 1, std::to_string(movedAside.size()) + " directories hold the moved directory's file");
  require(movedAside.front().rfind("hivetrim", 0) == 0 && movedAside.front() != "hivetrim.log",
          "the directory went to " + movedAside.front() + ", not to a backup name");
  return "moved aside as " + movedAside.front() + " with its contents; the records went to a new hivetrim.log";
}

// Four lanes of 50 count-only runs each, at once, on one log.
std::string concurrentRunsStep(Kit& kit) {
  constexpr int kLanes = 4;
  constexpr int kRunsPerLane = 50;
  const std::wstring folder = kit.sandbox("concurrent-runs");
  seedKey(kKept + 7);
  std::vector<std::thread> lanes;
  std::vector<std::string> failures(kLanes);
  for (int lane = 0; lane < kLanes; ++lane) {
    lanes.emplace_back([&, lane] {
      try {
        for (int run = 0; run < kRunsPerLane; ++run) {
          const ProcessResult result = runHivetrim(folder + L"\\hivetrim.exe", {L"--cleanup=false"}, 120'000);
          if (result.status != 0 || result.timedOut) {
            failures[lane] = "a count-only run exited with " + std::to_string(result.status) +
                             (result.timedOut ? " (timed out)" : "") + ": " + result.output;
            return;
          }
        }
      } catch (const std::exception& error) {
        failures[lane] = error.what();
      }
    });
  }
  for (std::thread& lane : lanes) lane.join();
  for (const std::string& failure : failures) require(failure.empty(), failure);
  std::string broken;
  const std::vector<std::string> records = logRecords(folder, broken);
  require(broken.empty(), "a line that is not one whole record: " + broken);
  std::map<std::string, int> messages;
  for (const std::string& record : records) ++messages[messageOf(record)];
  const std::string count = "Notifications key count: " + std::to_string(kKept + 7);
  require(messages[count] == kLanes * kRunsPerLane, std::to_string(messages[count]) + " records \"" + count +
                                                        "\", expected " + std::to_string(kLanes * kRunsPerLane));
  require(messages.size() == 1, "records other than the count: " + std::to_string(records.size()) + " in all");
  return std::to_string(records.size()) + " whole records, each run's once";
}

// A log that another run holds open, moved aside by a run that finds it
// full: the move succeeds, and every record of both runs lands once.
std::string logHeldOpenStep(Kit& kit) {
  constexpr std::size_t kLongTrim = 60'000;
  // RotatingLogFile's limit: the log is filled to just under it, so that the
  // long run's first record fits and the second run's does not.
  constexpr std::size_t kMaxSize = 10 * 1'048'576;
  const std::wstring folder = kit.sandbox("log-held-open");
  const std::wstring logPath = folder + L"\\hivetrim.log";
  // 120 bytes short of the limit: room for the long run's first record (about
  // 100 bytes) and not for the second run's after it.
  constexpr std::size_t kFilled = kMaxSize - 120;
  const auto fillerLine = [](std::size_t number, std::size_t padding) {
    return "time=\"25 Dec 26 00:00 GMT\" level=info msg=\"filler " + std::to_string(number) +
           std::string(padding, '.') + "\" event=main\n";
  };
  std::string filler;
  std::size_t keptLines = 0;
  while (filler.size() + 2 * fillerLine(keptLines, 0).size() < kFilled) filler += fillerLine(keptLines++, 0);
  filler += fillerLine(keptLines, kFilled - filler.size() - fillerLine(keptLines, 0).size());
  ++keptLines;
  writeText(logPath, filler);
  seedKey(kLongTrim);
  ProcessOptions longOptions;
  longOptions.timeoutMilliseconds = 600'000;
  Process longRun({folder + L"\\hivetrim.exe"}, longOptions, nextOutputFile(L"hivetrim-long"));
  // The long run has the log open once its first record is there.
  for (int i = 0; i < 600 && readBytes(logPath).find("count before cleaning") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  require(readBytes(logPath).find("count before cleaning") != std::string::npos,
          "the long run wrote no first record within 30 s");
  const ProcessResult countRun = runHivetrim(folder + L"\\hivetrim.exe", {L"--cleanup=false"}, 120'000);
  const bool longRunStillRunning = !longRun.waitFor(0);
  const ProcessResult longResult = longRun.wait();
  require(countRun.status == 0,
          "the second run exited with " + std::to_string(countRun.status) + ": " + countRun.output);
  require(longResult.status == 0, "the long run exited with " + std::to_string(longResult.status));
  require(longRunStillRunning, "the long run ended before the second run did: the case shows nothing (the trim of " +
                                   std::to_string(kLongTrim) + " values was too fast)");
  std::string broken;
  const std::vector<std::string> records = logRecords(folder, broken);
  require(broken.empty(), "a broken line: " + broken);
  std::size_t fillers = 0;
  std::size_t before = 0;
  std::size_t counts = 0;
  for (const std::string& record : records) {
    const std::string message = messageOf(record);
    if (message.rfind("filler ", 0) == 0) ++fillers;
    if (message.rfind("Notifications key count before cleaning: ", 0) == 0) ++before;
    if (message.rfind("Notifications key count: ", 0) == 0) ++counts;
  }
  std::size_t backups = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(folder))) {
    const std::string name = entry.path().filename().string();
    if (name != "hivetrim.log" && name.rfind("hivetrim", 0) == 0 && entry.path().extension() == ".log") ++backups;
  }
  require(backups >= 1, "the full log was not moved aside");
  require(fillers == keptLines, std::to_string(fillers) + " of the " + std::to_string(keptLines) +
                                    " lines that were in the log are in the log and its backup");
  require(before == 1 && counts == 2, "the runs' records landed " + std::to_string(before) + " and " +
                                          std::to_string(counts) + " times, expected 1 and 2");
  return "moved aside while another run held it open; every record of both runs once";
}

// A program that reads the log sharing reading and writing but not
// deletion (as .NET's FileShare.ReadWrite does) while the log is 50 bytes
// short of its maximum: Windows refuses the move aside, and the run's record
// lands in the log, past the maximum. Once the reader has ended, the next
// run moves the log aside.
std::string logReaderStep(Kit& kit) {
  constexpr std::size_t kMaxSize = 10 * 1'048'576;  // RotatingLogFile's limit
  const std::wstring folder = kit.sandbox("log-reader-without-delete-sharing");
  const std::wstring logPath = folder + L"\\hivetrim.log";
  const std::string line = "time=\"25 Dec 26 00:00 GMT\" level=info msg=\"filler\" event=main\n";
  std::string filler;
  while (filler.size() + line.size() <= kMaxSize - 50) filler += line;
  filler.append(kMaxSize - 50 - filler.size(), '\n');
  writeText(logPath, filler);
  seedKey(kKept);
  const auto backups = [&] {
    std::size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(folder))) {
      const std::string name = entry.path().filename().string();
      if (name != "hivetrim.log" && name.rfind("hivetrim", 0) == 0 && entry.path().extension() == ".log") ++count;
    }
    return count;
  };
  ProcessResult first;
  {
    const OwnedHandle reader(CreateFileW(logPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    require(reader.valid(), "the reader cannot open hivetrim.log: error " + std::to_string(GetLastError()));
    first = runHivetrim(folder + L"\\hivetrim.exe", {L"--cleanup=false"}, 120'000);
  }
  require(first.status == 0, "the run beside the reader exited with " + std::to_string(first.status));
  const std::string held = readBytes(logPath);
  require(held.size() > kMaxSize, "hivetrim.log holds " + std::to_string(held.size()) +
                                      " bytes after the run beside the reader: its record did not land past the "
                                      "maximum");
  require(held.rfind(filler, 0) == 0, "the lines that were in hivetrim.log are not all there");
  const std::vector<std::string> added = lines(held.substr(filler.size()));
  require(!added.empty() && messageOf(added.back()) == "Notifications key count: " + std::to_string(kKept),
          "the run beside the reader left no final count in hivetrim.log");
  require(backups() == 0, "the log was moved aside although the reader held it");
  const ProcessResult second = runHivetrim(folder + L"\\hivetrim.exe", {L"--cleanup=false"}, 120'000);
  require(second.status == 0, "the run after the reader exited with " + std::to_string(second.status));
  require(backups() == 1, std::to_string(backups()) + " backups after the reader ended, expected 1");
  const std::vector<std::string> fresh = lines(readBytes(logPath));
  require(!fresh.empty() && fresh.size() == added.size() &&
              messageOf(fresh.back()) == "Notifications key count: " + std::to_string(kKept),
          "the new hivetrim.log does not hold the next run's records alone");
  return "beside a reader without delete sharing the run's record landed in hivetrim.log at " +
         std::to_string(held.size()) + " bytes; after the reader ended the next run moved it aside";
}

// For each spelling in turn, holdlock.exe holds the lock through it while a
// run on the log's own path must wait for it.
std::string lockAcrossSpellingsStep(Kit& kit) {
  needsHoldlock(kit);
  const std::wstring folder = kit.sandbox("lock-across-spellings");
  writeText(folder + L"\\hivetrim.log", "");
  std::optional<support::OtherNamesOf> wineNames;
  std::vector<std::string> missing;
  const std::vector<Spelling> spellings = spellingsOf(kit, folder, wineNames, missing);
  std::string covered;
  for (const Spelling& spelling : spellings) {
    std::printf("  the lock held through %s: %s\n", spelling.what.c_str(), fromWide(spelling.path).c_str());
    ProcessOptions options;
    options.timeoutMilliseconds = 60'000;
    Process holder({kit.tool("holdlock.exe"), spelling.path, L"4"}, options, nextOutputFile(L"holdlock"));
    require(waitForText(holder.outputFile(), "held", 20'000, true), "holdlock.exe did not say \"held\" through " +
                                                                        spelling.what + " (" + fromWide(spelling.path) +
                                                                        "): " + readBytes(holder.outputFile()));
    requireWaitsForLock(
        folder, [&] { holder.wait(); }, "holdlock.exe through " + spelling.what);
    const ProcessResult held = holder.wait();
    require(held.status == 0, "holdlock.exe through " + spelling.what + " exited with " + std::to_string(held.status) +
                                  ": " + held.output);
    covered += (covered.empty() ? "" : "; ") + spelling.what;
  }
  std::string report = "a run on " + fromWide(folder) + "\\hivetrim.log waited for the lock held through: " + covered;
  for (const std::string& gap : missing) report += "; not covered: " + gap;
  return report;
}

namespace {

// Every running process of `exe` (its whole path, in any letter case).
std::vector<DWORD> processesOf(const std::wstring& exe) {
  std::vector<DWORD> found;
  const OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return found;
  const std::wstring name = exe.substr(exe.find_last_of(L'\\') + 1);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (CompareStringOrdinal(entry.szExeFile, -1, name.c_str(), -1, TRUE) != CSTR_EQUAL) continue;
    const OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    if (process.valid() && QueryFullProcessImageNameW(process.get(), 0, path, &length) &&
        CompareStringOrdinal(path, static_cast<int>(length), exe.c_str(), -1, TRUE) == CSTR_EQUAL) {
      found.push_back(entry.th32ProcessID);
    }
  }
  return found;
}

// The session of a process; an elevated administrator may need its debug
// privilege to ask about the local system account's.
std::optional<DWORD> sessionOf(DWORD process) {
  static const bool privileged = [] {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    const OwnedHandle owned(token);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    return LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid) &&
           AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  }();
  (void)privileged;
  DWORD session = 0;
  if (!ProcessIdToSessionId(process, &session)) return std::nullopt;
  return session;
}

// Waits at most `milliseconds` for a process of `exe`; its ID.
std::optional<DWORD> waitForProcess(const std::wstring& exe, int milliseconds) {
  for (int waited = 0; waited <= milliseconds; waited += 50) {
    const std::vector<DWORD> found = processesOf(exe);
    if (!found.empty()) return found.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::string sessionText(std::optional<DWORD> session) {
  return session ? "session " + std::to_string(*session) : std::string("a session it could not ask about");
}

}  // namespace

// The log's lock between the local system account's runs (a task, session
// 0) and this elevated account's (its own session): each side's session
// recorded; holdlock.exe as the local system account holds off this
// account's run, and this account's holdlock.exe holds off a run as the
// local system account, which is seen running while the lock is held and
// ends only after the release. A kit that itself runs in session 0 (a
// service's, as some runners are) says so and checks the lock between the
// two accounts all the same.
std::string lockAcrossSessionsStep(Kit& kit) {
  needsHoldlock(kit);
  if (kit.wine) skip("Wine has one session, and its schtasks /Run runs nothing");
  const std::wstring folder = kit.sandbox("lock-across-sessions");
  const std::wstring log = folder + L"\\hivetrim.log";
  const std::optional<DWORD> ownSession = sessionOf(GetCurrentProcessId());
  std::string report = "this kit runs in " + sessionText(ownSession);
  if (ownSession && *ownSession == 0) {
    report += " too (a service's session): the lock between the two accounts is shown, not across sessions";
  }
  // The local system account holds the lock; this elevated run waits for it.
  const TaskRun system =
      runAsTask(kit, folder, L"hivetrim-kit-holdlock", {kit.tool("holdlock.exe"), log, L"6"}, L"SYSTEM");
  require(waitForText(system.output, "held", 60'000, true),
          "holdlock.exe as the local system account did not say held");
  const std::optional<DWORD> holder = waitForProcess(kit.tool("holdlock.exe"), 2'000);
  require(holder.has_value(), "holdlock.exe as the local system account said held, but no such process is seen");
  const std::optional<DWORD> holderSession = sessionOf(*holder);
  require(holderSession == DWORD{0},
          "holdlock.exe as the local system account runs in " + sessionText(holderSession) + ", not session 0");
  requireWaitsForLock(
      folder, [&] { waitForText(system.output, "status", 60'000); }, "the local system account");
  require(readBytes(system.output).find("status 0") != std::string::npos,
          "holdlock.exe as the local system account: " + readBytes(system.output));
  report += "; holdlock.exe as the local system account, in session 0, held off a run of this account";
  // And the reverse: this account holds it, a run as the local system
  // account starts, waits, and ends only once the lock is let go.
  ProcessOptions options;
  options.timeoutMilliseconds = 120'000;
  Process holding({kit.tool("holdlock.exe"), log, L"90"}, options, nextOutputFile(L"holdlock"));
  require(waitForText(holding.outputFile(), "held", 20'000, true), "holdlock.exe did not say held");
  const std::size_t before = readBytes(log).size();
  const std::wstring exe = folder + L"\\hivetrim.exe";
  const TaskRun waiting = runAsTask(kit, folder, L"hivetrim-kit-waiting", {exe, L"--cleanup=false"}, L"SYSTEM");
  const std::optional<DWORD> run = waitForProcess(exe, 30'000);
  require(run.has_value(), "the run as the local system account was not seen starting within 30 s");
  const std::optional<DWORD> runSession = sessionOf(*run);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const bool stillRunning = !processesOf(exe).empty();
  const bool wroteNothing = readBytes(log).size() == before;
  holding.kill();  // lets go of the lock
  require(waitForText(waiting.output, "status 0", 60'000),
          "the run as the local system account did not end with 0 after the release: " + readBytes(waiting.output));
  require(runSession == DWORD{0}, "the run as the local system account ran in " + sessionText(runSession));
  require(stillRunning && wroteNothing,
          "the run as the local system account did not wait for the lock that this "
          "account held (it had ended or written a record before the release)");
  require(readBytes(log).size() > before, "the run as the local system account wrote no record");
  return report +
         "; a run as the local system account, in session 0, started while this account held the lock, wrote "
         "nothing while it was held and ended after its release";
}

// A standard user, made for the step, tries what any signed-in user may do
// to the installed log (logprobe.exe through a task): take the log's lock,
// open the log for reading with each share mode, take a byte-range lock on
// it. Each attempt, round after round for the whole of an elevated trim
// beside it, must be refused with access denied (the log's files grant a
// standard user nothing), and the elevated trim must log every record
// without waiting for a lock.
std::string standardUserStep(Kit& kit) {
  if (!kit.hasTool("logprobe.exe")) skip("logprobe.exe not in this kit");
  if (kit.wine) skip("no standard user can be made under Wine: every program runs with one administrator's token");
  // The installed product, whose log is the one a fleet's task writes.
  noteProducts(kit);
  requireStatus(msiexec({L"/i", kit.file(kit.manifest.at("release-msi"))}), {0}, "installing");
  const std::wstring log = installedFolder() + L"\\hivetrim.log";
  seedKey(kKept);
  require(runHivetrim(installedExe(), {L"--cleanup=false"}).status == 0, "the installed exe's first run failed");
  require(fileExists(log) && fileExists(log + L".lock"), "the installed exe made no hivetrim.log and lock file");
  // A folder that the user can write, with a copy of logprobe.exe.
  const std::wstring folder = environmentVariable(L"PUBLIC") + L"\\hivetrim-kit-user";
  kit.note("folder", fromWide(folder));
  support::removeTree(fs::path(folder));
  fs::create_directories(fs::path(folder));
  require(CopyFileW(kit.tool("logprobe.exe").c_str(), (folder + L"\\logprobe.exe").c_str(), FALSE) != 0,
          "copying logprobe.exe for the user failed");
  const std::wstring user = L"hivetrim-kit-" + wide(randomHex()).substr(0, 6);
  // At most 14 characters: net user asks for a confirmation of a longer one.
  const std::wstring password = L"Kt" + wide(randomHex()).substr(0, 8) + L"a1!";
  kit.note("user", fromWide(user));
  const ProcessResult added = runProcess({L"net", L"user", user, password, L"/add"});
  require(added.status == 0, "net user /add failed: " + added.output);
  noteProfile(kit, user);
  constexpr int kProbeSeconds = 45;
  const TaskRun probe = runAsTask(kit, folder, L"hivetrim-kit-user-probe",
                                  {folder + L"\\logprobe.exe", log, std::to_wstring(kProbeSeconds)}, user, password);
  require(waitForText(probe.output, "byte-range lock", 90'000),
          "logprobe.exe as the standard user made no attempt within 90 s: " + readBytes(probe.output));
  // An elevated trim beside the attempts: every record in the log, and no
  // wait for the lock, which a wait would take RotatingLogFile's ten seconds.
  seedKey(kKept + 100);
  const std::size_t before = readBytes(log).size();
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult trim = runHivetrim(installedExe());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string during = readBytes(probe.output);
  require(trim.status == 0, "the elevated trim exited with " + std::to_string(trim.status));
  require(during.find("rounds ") == std::string::npos,
          "the user's attempts ended before the elevated trim did: the step shows nothing");
  const std::string text = readBytes(log);
  std::vector<std::string> records;
  for (const std::string& line : lines(text.size() > before ? text.substr(before) : "")) {
    records.push_back(messageOf(line));
  }
  const std::vector<std::string> expected = {"Notifications key count before cleaning: " + std::to_string(kKept + 100),
                                             "Notifications key count: " + std::to_string(kKept)};
  require(records == expected, "the elevated trim's records in the log are not its two, once each");
  require(seconds < 10.0, "the elevated trim took " + std::to_string(seconds) +
                              " s beside the user's attempts: it waited for the log's lock");
  require(waitForText(probe.output, "status", 120'000), "logprobe.exe as the standard user did not end");
  // Every attempt of every round refused with access denied.
  std::map<std::string, std::size_t> refused;
  std::size_t attempts = 0;
  for (const std::string& line : lines(readBytes(probe.output))) {
    if (line == "started" || line.rfind("rounds ", 0) == 0 || line.rfind("status ", 0) == 0 || line.empty()) continue;
    ++attempts;
    const std::size_t error = line.rfind(" error ");
    require(error != std::string::npos, "the standard user's attempt succeeded: " + line);
    require(line.substr(error + 7) == std::to_string(ERROR_ACCESS_DENIED),
            "the standard user's attempt was refused with another error than access denied: " + line);
    ++refused[line.substr(0, error)];
  }
  require(attempts > 0, "logprobe.exe wrote no attempt");
  std::string report = "the standard user's " + std::to_string(attempts) + " attempts on " + fromWide(log) +
                       ", for the whole of an elevated trim, each refused with error 5 (";
  for (const auto& [attempt, times] : refused) report += attempt + " " + std::to_string(times) + "x; ";
  char took[32];
  std::snprintf(took, sizeof took, "%.2f", seconds);
  return report + "); the trim logged both its records and took " + took + " s, no wait for the lock";
}
}  // namespace kit
