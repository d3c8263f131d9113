// kit-runner.exe: the Windows test kit's runner, which run-tests.cmd starts
// from the kit's folder. It runs every test executable of the kit and then
// the checks that only a real Windows machine can settle, one step at a time,
// restoring the Notifications key after each, and writes out\summary.txt and
// out\kit.xml. Under Wine the steps that Wine cannot do are skipped, each
// with the reason.
//   kit-runner [--steps NAME,NAME...]   only the steps named (and a prefix
//                                       "NAME*" for every step it begins)
// Status: 0 when no step failed, 1 when one did, 2 when it refused to run,
// 3 when the key could not be restored.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_harness.h"
#include "kit_process.h"
#include "kit_state.h"
#include "other_path_names.h"
#include "remove_tree.h"

namespace kit {
namespace {

namespace fs = std::filesystem;
using platform::fromWide;

constexpr int kStatusFailed = 1;
constexpr int kStatusRefused = 2;
constexpr int kStatusNotRestored = 3;
constexpr std::size_t kKept = 500;
constexpr const char* kTaskFolderName = "hivetrim";

// A step ends early with one of these.
struct StepFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct StepSkipped : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string& why) { throw StepFailed(why); }
[[noreturn]] void skip(const std::string& why) { throw StepSkipped(why); }
void require(bool condition, const std::string& why) {
  if (!condition) fail(why);
}

std::wstring wide(const std::string& text) { return platform::toWide(text).value_or(L"?"); }

std::wstring environmentVariable(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

bool elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  OwnedHandle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

std::string fileVersion(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return "";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr) return "";
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
}

// The bytes of a program's output as text: UTF-16 when it looks like it
// (schtasks /XML writes it so on Windows), else as they are.
std::string outputText(const std::string& bytes) {
  const bool utf16 = (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                      static_cast<unsigned char>(bytes[1]) == 0xFE) ||
                     (bytes.size() >= 2 && bytes[1] == '\0');
  if (!utf16) return bytes;
  std::string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (bytes[i + 1] == '\0' && bytes[i] != '\0') text.push_back(bytes[i]);
  }
  return text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  for (std::string line : support::linesWithoutFeeds(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
  }
  return result;
}

// The kit as unpacked, from kit.txt.
struct Manifest {
  std::map<std::string, std::string> values;
  std::vector<std::pair<std::string, std::string>> tests;  // name, kind

  std::string at(const std::string& key) const {
    const auto found = values.find(key);
    if (found == values.end()) throw std::runtime_error("kit.txt names no " + key);
    return found->second;
  }
};

Manifest readManifest(const std::wstring& path) {
  Manifest manifest;
  for (const std::string& line : lines(readBytes(path))) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "test") {
      const std::size_t space = value.find(' ');
      manifest.tests.emplace_back(value.substr(0, space),
                                  space == std::string::npos ? "plain" : value.substr(space + 1));
    } else {
      manifest.values[key] = value;
    }
  }
  if (manifest.values.empty()) throw std::runtime_error("kit.txt is missing or empty");
  return manifest;
}

void writeText(const std::wstring& path, const std::string& text) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + fromWide(path));
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// ---------------------------------------------------------------------------
// The Notifications key, exported before the first step and put back after
// every one.

class KeyKeeper {
 public:
  explicit KeyKeeper(std::wstring exportFile) : exportFile_(std::move(exportFile)) {}

  static std::wstring regPath() { return std::wstring(L"HKLM\\") + e2e::notifications::path(); }
  static bool exists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, e2e::notifications::path(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }
  static std::vector<std::wstring> sortedNames() {
    if (!exists()) return {};
    std::vector<std::wstring> names = e2e::notifications::names();
    std::sort(names.begin(), names.end());
    return names;
  }

  // Exports the key (or notes that there is none) and remembers its names.
  // The export becomes the one a later run puts back only once it is whole.
  void save() {
    absent_ = !exists();
    const std::wstring partial = exportFile_ + L".new";
    DeleteFileW(partial.c_str());
    if (!absent_) {
      const ProcessResult exported =
          runProcess(L"reg export " + quoteArgument(regPath()) + L" " + quoteArgument(partial) + L" /y");
      if (exported.status != 0 || GetFileAttributesW(partial.c_str()) == INVALID_FILE_ATTRIBUTES) {
        throw std::runtime_error("reg export of the Notifications key failed (status " +
                                 std::to_string(exported.status) + ")");
      }
    } else {
      writeText(partial, kAbsentMark);
    }
    if (!MoveFileExW(partial.c_str(), exportFile_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      throw std::runtime_error("the export of the Notifications key cannot be kept in " + fromWide(exportFile_));
    }
    names_ = sortedNames();
  }

  // Puts the exported key back; the text of what differs after, empty when
  // it is whole again.
  std::string restore() const {
    e2e::notifications::remove();
    if (!absent_) {
      const ProcessResult imported = runProcess(L"reg import " + quoteArgument(exportFile_));
      if (imported.status != 0) return "reg import failed with status " + std::to_string(imported.status);
    }
    const std::vector<std::wstring> now = sortedNames();
    if (absent_ && exists()) return "the key, absent at the start, exists";
    if (now.size() != names_.size()) {
      return "the key holds " + std::to_string(now.size()) + " values, " + std::to_string(names_.size()) +
             " before the first step";
    }
    if (now != names_) return "the key's value names differ from those before the first step";
    return "";
  }

  // For a run that was cut off: whether its export is there to put back.
  bool loadSaved() {
    if (GetFileAttributesW(exportFile_.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    absent_ = readBytes(exportFile_) == kAbsentMark;
    return true;
  }
  void restoreSaved() const {
    e2e::notifications::remove();
    if (!absent_) runProcess(L"reg import " + quoteArgument(exportFile_));
  }
  std::size_t count() const { return names_.size(); }

 private:
  static constexpr const char* kAbsentMark = "absent\r\n";

  std::wstring exportFile_;
  bool absent_ = false;
  std::vector<std::wstring> names_;
};

// ---------------------------------------------------------------------------
// The machine's state that the lifecycle steps look at.

const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t* kTaskMarkKey = L"SOFTWARE\\hivetrim";

std::optional<std::wstring> stringValue(HKEY key, const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return std::nullopt;
  return std::wstring(value);
}

// The installed-programs entries of hivetrim: "name version (key)".
std::vector<std::string> installedProducts() {
  std::vector<std::string> found;
  HKEY uninstall = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ | KEY_WOW64_64KEY, &uninstall) != ERROR_SUCCESS) {
    return found;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(uninstall, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY entry = nullptr;
    if (RegOpenKeyExW(uninstall, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
    const std::wstring display = stringValue(entry, L"DisplayName").value_or(L"");
    if (display.rfind(L"hivetrim", 0) == 0) {
      found.push_back(fromWide(display) + " " + fromWide(stringValue(entry, L"DisplayVersion").value_or(L"?")) + " (" +
                      fromWide(name) + ")");
    }
    RegCloseKey(entry);
  }
  RegCloseKey(uninstall);
  return found;
}

bool taskMarkKeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTaskMarkKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

std::wstring tasksFolder() { return environmentVariable(L"SystemRoot") + L"\\System32\\Tasks"; }
std::wstring programFiles() { return environmentVariable(L"ProgramFiles"); }
std::wstring installedFolder() { return programFiles() + L"\\hivetrim"; }
std::wstring installedExe() { return installedFolder() + L"\\hivetrim.exe"; }

using e2e::fileExists;

// Whether a task of that name is registered. Task Scheduler keeps each task
// as a file of the Tasks folder; Wine's schtasks /Query says yes to any name,
// so there only the file counts.
bool taskExists(const std::wstring& name, bool wine) {
  if (fileExists(tasksFolder() + L"\\" + name)) return true;
  if (wine) return false;
  return runProcess(L"schtasks /Query /TN " + quoteArgument(name)).status == 0;
}

// ---------------------------------------------------------------------------
// The run: its folders, its marker of changes, and the steps' results.

enum class Outcome { passed, failed, skipped };

struct StepRecord {
  std::string name;
  Outcome outcome = Outcome::passed;
  std::string detail;
  double seconds = 0;
};

struct Kit {
  std::wstring root;  // the kit's folder
  std::wstring out;   // root\out
  std::wstring work;  // root\out\work
  bool wine = false;
  Manifest manifest;
  ChangeMarker* marker = nullptr;

  std::wstring file(const std::string& relative) const { return root + L"\\" + wide(relative); }
  std::wstring exe() const { return file("hivetrim.exe"); }
  std::wstring tool(const char* name) const { return file(std::string("tools\\") + name); }
  bool hasTool(const char* name) const { return fileExists(tool(name)); }

  // A fresh folder of its own for a step, with a copy of hivetrim.exe.
  std::wstring sandbox(const std::string& name) const {
    std::wstring folder = work + L"\\" + wide(name);
    support::removeTree(fs::path(folder));
    fs::create_directories(fs::path(folder));
    if (!CopyFileW(exe().c_str(), (folder + L"\\hivetrim.exe").c_str(), FALSE)) {
      throw std::runtime_error("copying hivetrim.exe into " + fromWide(folder) + " failed");
    }
    return folder;
  }
  void note(const std::string& kind, const std::string& what) const { marker->add({kind, what}); }
};

// Undoes one change; every undo may run for a change that is already gone.
void undo(const Change& change, const Kit& kit, const char* verb = "cleaning up") {
  std::printf("  %s: %s %s\n", verb, change.kind.c_str(), change.what.c_str());
  const std::wstring what = wide(change.what);
  if (change.kind == "task") {
    runProcess(L"schtasks /End /TN " + quoteArgument(what));
    runProcess(L"schtasks /Delete /TN " + quoteArgument(what) + L" /F");
  } else if (change.kind == "product") {
    runProcess(L"msiexec /x " + what + L" /qn");
  } else if (change.kind == "user") {
    runProcess(L"net user " + quoteArgument(what) + L" /delete");
  } else if (change.kind == "certificate") {
    runProcess(L"certutil -delstore Root " + what);
    runProcess(L"certutil -delstore TrustedPublisher " + what);
  } else if (change.kind == "zone") {
    runProcess(L"tzutil /s " + quoteArgument(what));
  } else if (change.kind == "subst") {
    runProcess(L"subst " + what + L" /d");
  } else if (change.kind == "share") {
    runProcess(L"net share " + quoteArgument(what) + L" /delete /y");
  } else if (change.kind == "folder") {
    support::removeTree(fs::path(what));
  } else if (change.kind == "file") {
    DeleteFileW(what.c_str());
  }
  (void)kit;
}

void undoFrom(ChangeMarker& marker, std::size_t first, const Kit& kit) {
  const std::vector<Change> changes = marker.changes();
  for (std::size_t i = changes.size(); i-- > first;) undo(changes[i], kit);
  marker.truncate(first);
}

// ---------------------------------------------------------------------------
// Helpers of the steps.

ProcessResult runHivetrim(const std::wstring& exe, const std::wstring& arguments = L"", DWORD timeout = 600'000) {
  ProcessOptions options;
  options.timeoutMilliseconds = timeout;
  return runProcess(quoteArgument(exe) + (arguments.empty() ? L"" : L" " + arguments), options);
}

void seedKey(std::size_t count) {
  e2e::notifications::reset();
  e2e::notifications::seed(count);
}

// The kept prefix is the first kKept of the seeded names, in the listing.
void requireKeptPrefix(std::size_t seeded, const std::string& what) {
  const std::vector<std::wstring> names = e2e::notifications::names();
  require(names.size() >= kKept,
          what + ": " + std::to_string(names.size()) + " values left, expected at least " + std::to_string(kKept));
  const std::vector<std::wstring> expected = support::numberedNames<wchar_t>(std::min(seeded, kKept));
  std::set<std::wstring> present(names.begin(), names.end());
  for (const std::wstring& name : expected) {
    require(present.count(name) == 1, what + ": the kept value " + fromWide(name) + " was deleted");
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    require(names[i] == expected[i], what + ": position " + std::to_string(i) + " lists " + fromWide(names[i]) +
                                         ", expected " + fromWide(expected[i]));
  }
}

const std::regex kPlainRecord(R"re(^time="[^"]+" level=[a-z]+ msg=".*" event=[a-z]+$)re");

// The records of every log file (the log and its backups) in `folder`.
std::vector<std::string> logRecords(const std::wstring& folder, std::string& broken) {
  std::vector<std::string> records;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(folder))) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.rfind("hivetrim", 0) != 0 || entry.path().extension() != ".log") continue;
    for (const std::string& line : lines(readBytes(entry.path().wstring()))) {
      if (!std::regex_match(line, kPlainRecord)) broken = line;
      records.push_back(line);
    }
  }
  return records;
}

std::string messageOf(const std::string& record) {
  const std::size_t start = record.find(" msg=\"");
  const std::size_t end = record.rfind("\" event=");
  return start == std::string::npos || end == std::string::npos ? record : record.substr(start + 6, end - start - 6);
}

// ---------------------------------------------------------------------------
// The steps.

using StepFunction = std::function<std::string(Kit&)>;
struct Step {
  std::string name;
  StepFunction run;
};

// One GoogleTest executable, with its XML in out\.
std::string runTestExecutable(Kit& kit, const std::string& name, const std::string& xmlName,
                              const ProcessOptions& options) {
  const std::wstring xml = kit.out + L"\\" + wide(xmlName) + L".xml";
  const ProcessResult result = runProcess(
      quoteArgument(kit.file("tests\\" + name + ".exe")) + L" --gtest_output=xml:" + quoteArgument(xml), options);
  require(!result.timedOut, name + " ran out of time and was killed (output: " + fromWide(result.outputFile) + ")");
  require(result.status == 0, name + " exited with status " + std::to_string(result.status) +
                                  " (output: " + fromWide(result.outputFile) + ", results: " + fromWide(xml) + ")");
  require(fileExists(xml), name + " wrote no " + fromWide(xml));
  return "results in out\\" + xmlName + ".xml";
}

struct Zone {
  const char* tz;       // what the tests read from TZ
  const char* windows;  // the zone that tzutil sets
};
constexpr Zone kZones[] = {{"Europe/Berlin", "W. Europe Standard Time"}, {"Asia/Tokyo", "Tokyo Standard Time"}};

std::string zoneSuffix(const char* tz) {
  std::string suffix = tz;
  std::replace(suffix.begin(), suffix.end(), '/', '_');
  return suffix;
}

std::string currentWindowsZone() {
  const ProcessResult result = runProcess(L"tzutil /g");
  require(result.status == 0, "tzutil /g failed with status " + std::to_string(result.status));
  std::string zone = lines(result.output).empty() ? "" : lines(result.output).front();
  while (!zone.empty() && zone.back() == ' ') zone.pop_back();
  require(!zone.empty(), "tzutil /g named no zone");
  return zone;
}

std::string runZoneTest(Kit& kit, const std::string& name, const Zone& zone) {
  const std::string xmlName = name + "." + zoneSuffix(zone.tz);
  if (kit.wine) {
    // Wine's zone is the TZ of the Unix process that started Wine.
    const std::string started = fromWide(environmentVariable(L"TZ"));
    if (started != zone.tz) {
      skip(
          "under Wine a program's zone is the TZ that Wine started with, which cmd cannot change; this run's zone "
          "is \"" +
          started + "\" (./tools/test runs the test in every zone)");
    }
    return runTestExecutable(kit, name, xmlName, {});
  }
  const std::string original = currentWindowsZone();
  kit.note("zone", original);
  const ProcessResult set = runProcess(L"tzutil /s " + quoteArgument(wide(zone.windows)));
  require(set.status == 0, std::string("tzutil /s \"") + zone.windows + "\" failed");
  SetEnvironmentVariableW(L"TZ", wide(zone.tz).c_str());
  std::string detail;
  try {
    detail = runTestExecutable(kit, name, xmlName, {});
  } catch (...) {
    SetEnvironmentVariableW(L"TZ", nullptr);
    throw;
  }
  SetEnvironmentVariableW(L"TZ", nullptr);
  return detail + " under " + zone.windows;
}

bool hasConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string runConsoleTest(Kit& kit, const std::string& name) {
  ProcessOptions options;
  if (kit.wine) {
    // start gives no console in headless Wine; a console that the whole run
    // was started on (script(1) around wine) the test can share.
    if (!hasConsole()) {
      skip(
          "Wine gives no console of its own to a program it starts without a terminal (start has none in "
          "headless Wine); run the kit on a terminal to include this test");
    }
    options.inheritConsole = true;
  } else {
    options.newConsole = true;
  }
  return runTestExecutable(kit, name, name, options);
}

// The shipped definition registered and read back.
std::string taskDefinitionStep(Kit& kit) {
  const std::wstring name = L"hivetrim-kit-definition";
  kit.note("task", fromWide(name));
  const ProcessResult created =
      runProcess(L"schtasks /Create /TN " + name + L" /XML " + quoteArgument(kit.file("hivetrim-task.xml")) + L" /F");
  require(created.status == 0,
          "schtasks /Create /XML failed with status " + std::to_string(created.status) + ": " + created.output);
  const ProcessResult queried = runProcess(L"schtasks /Query /TN " + name + L" /XML");
  const std::string definition = outputText(queried.output);
  if (kit.wine && definition.find("<Task") == std::string::npos) {
    const ProcessResult deleted = runProcess(L"schtasks /Delete /TN " + name + L" /F");
    require(deleted.status == 0, "schtasks /Delete failed with status " + std::to_string(deleted.status));
    skip("Wine's schtasks /Query /XML prints nothing and Wine keeps no triggers (registered and deleted: OK)");
  }
  require(queried.status == 0, "schtasks /Query /XML failed with status " + std::to_string(queried.status));
  for (const char* kept :
       {"<UserId>S-1-5-18</UserId>", "<RunLevel>HighestAvailable</RunLevel>", "<BootTrigger>", "<CalendarTrigger>",
        "<DaysInterval>1</DaysInterval>", "<ExecutionTimeLimit>PT1H</ExecutionTimeLimit>",
        "<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"}) {
    require(definition.find(kept) != std::string::npos, std::string("the registered task lacks ") + kept +
                                                            " (schtasks /Query /XML: " + fromWide(queried.outputFile) +
                                                            ")");
  }
  const ProcessResult deleted = runProcess(L"schtasks /Delete /TN " + name + L" /F");
  require(deleted.status == 0, "schtasks /Delete failed with status " + std::to_string(deleted.status));
  return "principal, run level, both triggers, time limit and IgnoreNew read back";
}

// msiexec quietly with a verbose log in out\logs; its status.
DWORD msiexec(const std::wstring& arguments) {
  const std::wstring log = nextOutputFile(L"msiexec-log");
  ProcessOptions options;
  options.timeoutMilliseconds = 600'000;
  const ProcessResult result = runProcess(L"msiexec " + arguments + L" /qn /l*v " + quoteArgument(log), options);
  require(!result.timedOut, "msiexec " + fromWide(arguments) + " ran out of time");
  return result.status;
}

void requireStatus(DWORD status, std::initializer_list<DWORD> expected, const std::string& what) {
  if (std::find(expected.begin(), expected.end(), status) == expected.end()) {
    fail(what + " exited with " + std::to_string(status) + " (msiexec logs in out\\logs)");
  }
}

// hivetrim at `version` installed once, with its task.
void requireInstalled(const Kit& kit, const std::string& version, const std::string& what) {
  const std::vector<std::string> products = installedProducts();
  require(products.size() == 1, what + ": " + std::to_string(products.size()) + " installed hivetrim products");
  require(products.front().find(" " + version + " ") != std::string::npos,
          what + ": the installed product is " + products.front() + ", expected version " + version);
  const std::string exeVersion = fileVersion(installedExe());
  require(exeVersion.rfind(version + ".", 0) == 0,
          what + ": the installed exe's file version is \"" + exeVersion + "\", expected " + version);
  require(taskExists(L"hivetrim", kit.wine), what + ": no task hivetrim is registered");
}

// What the removal may leave: the log's own files, nothing else.
void requireRemoved(const Kit& kit, const std::string& what) {
  const std::vector<std::string> products = installedProducts();
  require(products.empty(),
          what + ": an installed-programs entry is left: " + (products.empty() ? std::string() : products.front()));
  require(!taskMarkKeyExists(), what + ": HKLM\\SOFTWARE\\hivetrim is left");
  require(!taskExists(L"hivetrim", kit.wine), what + ": the task hivetrim is left");
  if (!fs::is_directory(fs::path(installedFolder()))) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(installedFolder()))) {
    const std::string name = entry.path().filename().string();
    const bool logFile = name.rfind("hivetrim", 0) == 0 && name.find(".log") != std::string::npos;
    require(logFile && !entry.is_directory(), what + ": " + fromWide(installedFolder()) + " still holds " + name);
  }
}

// The products and the task that a lifecycle step may leave, and the
// installation folder when the step makes it.
void noteProducts(Kit& kit) {
  if (!fs::exists(fs::path(installedFolder()))) kit.note("folder", fromWide(installedFolder()));
  for (const char* key : {"release-product", "next-product"}) kit.note("product", kit.manifest.at(key));
  kit.note("task", kTaskFolderName);
}

std::string msiLifecycleStep(Kit& kit) {
  const std::string version = kit.manifest.at("version");
  const std::string next = kit.manifest.at("next-version");
  const std::wstring release = quoteArgument(kit.file(kit.manifest.at("release-msi")));
  const std::wstring newer = quoteArgument(kit.file(kit.manifest.at("next-msi")));
  noteProducts(kit);
  requireStatus(msiexec(L"/i " + release), {0}, "installing " + version);
  requireInstalled(kit, version, "after installing " + version);
  seedKey(kKept + 100);
  const ProcessResult run = runHivetrim(installedExe());
  require(run.status == 0, "the installed exe exited with " + std::to_string(run.status));
  require(e2e::notifications::count() == kKept,
          "the installed exe left " + std::to_string(e2e::notifications::count()) + " values");
  require(fileExists(installedFolder() + L"\\hivetrim.log"), "the installed exe wrote no hivetrim.log beside itself");
  requireStatus(msiexec(L"/i " + newer), {0}, "upgrading to " + next);
  requireInstalled(kit, next, "after upgrading to " + next);
  requireStatus(msiexec(L"/i " + release), {ERROR_INSTALL_FAILURE}, "the downgrade to " + version);
  requireInstalled(kit, next, "after the refused downgrade");
  requireStatus(msiexec(L"/x " + wide(kit.manifest.at("next-product"))), {0}, "removing " + next);
  requireRemoved(kit, "after removing " + next);
  return "install " + version + " (its exe trims), upgrade to " + next +
         " (one product, one task, the new exe), downgrade refused with 1603, removal leaves only the log's files";
}

std::string msiFailedUpgradeStep(Kit& kit) {
  const std::string version = kit.manifest.at("version");
  const std::wstring release = quoteArgument(kit.file(kit.manifest.at("release-msi")));
  const std::wstring failing = quoteArgument(kit.file(kit.manifest.at("failing-msi")));
  noteProducts(kit);
  requireStatus(msiexec(L"/i " + release), {0}, "installing " + version);
  requireInstalled(kit, version, "after installing " + version);
  // Windows gives 1603 for a failed custom action; Wine's msiexec 1627.
  if (kit.wine) {
    requireStatus(msiexec(L"/i " + failing), {ERROR_INSTALL_FAILURE, ERROR_FUNCTION_FAILED}, "the failing upgrade");
  } else {
    requireStatus(msiexec(L"/i " + failing), {ERROR_INSTALL_FAILURE}, "the failing upgrade");
  }
  if (kit.wine && installedProducts().empty()) {
    requireRemoved(kit, "after the failed upgrade");
    skip(
        "Wine commits the older product's removal inside a failed upgrade at once, where Windows rolls it back: "
        "here it left neither version, and no part of one");
  }
  requireInstalled(kit, version, "after the failed upgrade");
  require(fileExists(installedExe()), "the failed upgrade left no exe");
  requireStatus(msiexec(L"/x " + release), {0}, "removing " + version);
  requireRemoved(kit, "after removing " + version);
  return "the failed upgrade left " + version + " whole: one product, its exe and its task";
}

std::string taskRunStep(Kit& kit) {
  if (kit.wine) skip("Wine's schtasks /Run runs nothing (and Wine keeps no triggers)");
  const std::wstring release = quoteArgument(kit.file(kit.manifest.at("release-msi")));
  noteProducts(kit);
  requireStatus(msiexec(L"/i " + release), {0}, "installing");
  const std::wstring log = installedFolder() + L"\\hivetrim.log";
  const std::size_t before = readBytes(log).size();
  const ProcessResult started = runProcess(L"schtasks /Run /TN hivetrim");
  require(started.status == 0, "schtasks /Run failed with status " + std::to_string(started.status));
  std::string records;
  for (int i = 0; i < 120 && records.find("Notifications key count: ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string text = readBytes(log);
    records = text.size() > before ? text.substr(before) : "";
  }
  require(records.find("Notifications key count: ") != std::string::npos,
          "the task's run wrote no final count to " + fromWide(log) + " within a minute");
  requireStatus(msiexec(L"/x " + release), {0}, "removing");
  return "the task's run (local system account) wrote its records to the installed hivetrim.log";
}

// Whether two paths name one file: the same volume and file index.
bool sameFile(const std::wstring& first, const std::wstring& second) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::wstring* paths[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    const OwnedHandle file(CreateFileW(paths[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info[i])) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// The task that the MSI registers names the exe where the MSI put it: its
// Command, read back from Task Scheduler and expanded as Task Scheduler
// expands it at run time, is the installed exe.
std::string taskCommandStep(Kit& kit) {
  if (kit.wine) skip("Wine's schtasks /Query /XML prints nothing (the MSI check reads Wine's task file instead)");
  const std::wstring release = quoteArgument(kit.file(kit.manifest.at("release-msi")));
  noteProducts(kit);
  requireStatus(msiexec(L"/i " + release), {0}, "installing");
  const ProcessResult queried = runProcess(L"schtasks /Query /TN hivetrim /XML");
  require(queried.status == 0,
          "schtasks /Query /TN hivetrim /XML failed with status " + std::to_string(queried.status));
  const std::string definition = outputText(queried.output);
  std::smatch found;
  require(std::regex_search(definition, found, std::regex("<Command>([^<]*)</Command>")),
          "the registered task has no Command (schtasks /Query /XML: " + fromWide(queried.outputFile) + ")");
  std::string command = std::regex_replace(found[1].str(), std::regex("&quot;|\""), "");
  wchar_t expanded[MAX_PATH];
  const DWORD length = ExpandEnvironmentStringsW(wide(command).c_str(), expanded, MAX_PATH);
  require(length > 0 && length <= MAX_PATH, "the task's command " + command + " does not expand");
  const std::wstring exe(expanded);
  require(fileExists(exe), "the task's command " + command + " names " + fromWide(exe) + ", which does not exist");
  require(sameFile(exe, installedExe()), "the task's command " + command + " names " + fromWide(exe) +
                                             ", not the installed " + fromWide(installedExe()));
  requireStatus(msiexec(L"/x " + release), {0}, "removing");
  return "the registered task's command " + command + " names " + fromWide(exe) + ", the installed exe";
}

// The installed exe's event, as Event Viewer renders it: from the exe's
// message table, through the event source that the MSI registered.
std::string eventLogStep(Kit& kit) {
  if (kit.wine) skip("Wine's wevtutil prints nothing");
  const std::wstring release = quoteArgument(kit.file(kit.manifest.at("release-msi")));
  noteProducts(kit);
  requireStatus(msiexec(L"/i " + release), {0}, "installing");
  seedKey(kKept + 100);
  const ProcessResult run = runHivetrim(installedExe());
  require(run.status == 0, "the installed exe exited with " + std::to_string(run.status));
  const ProcessResult query =
      runProcess(L"wevtutil qe Application \"/q:*[System[Provider[@Name='hivetrim']]]\" /rd:true /c:1 /f:text");
  require(query.status == 0, "wevtutil qe failed with status " + std::to_string(query.status));
  const std::string shown = outputText(query.output);
  const std::string rendered = "hivetrim trimmed the Notifications key: " + std::to_string(kKept + 100) +
                               " values before cleaning, " + std::to_string(kKept) + " values now.";
  // wevtutil shows the identifier's low 16 bits as the event ID, and the
  // type as the level.
  require(shown.find("Event ID: 1000") != std::string::npos && shown.find("Level: Information") != std::string::npos &&
              shown.find(rendered) != std::string::npos,
          "wevtutil shows no event 1000 of level Information rendered as \"" + rendered + "\":\n" + shown);
  requireStatus(msiexec(L"/x " + release), {0}, "removing");
  return "wevtutil shows the installed exe's last event, 1000, rendered as: " + rendered;
}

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
          const ProcessResult result = runHivetrim(folder + L"\\hivetrim.exe", L"--cleanup=false", 120'000);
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

// A trim while another program keeps adding values keeps exactly the first
// 500.
std::string trimUnderWriterStep(Kit& kit) {
  constexpr std::size_t kSeeded = 3000;
  const std::wstring folder = kit.sandbox("trim-under-writer");
  seedKey(kSeeded);
  ProcessOptions writerOptions;
  writerOptions.timeoutMilliseconds = 120'000;
  Process writer(quoteArgument(kit.tool("regtool.exe")) + L" add 1048576 200 0", writerOptions,
                 nextOutputFile(L"regtool-add"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ProcessResult run = runHivetrim(folder + L"\\hivetrim.exe");
  writer.kill();
  require(run.status == 0, "hivetrim exited with " + std::to_string(run.status) + ": " + run.output);
  requireKeptPrefix(kSeeded, "after a trim beside a writer");
  return "the first 500 seeded values kept, in their places, with a writer adding 200 values a second";
}

// Windows lists values in the order they were added.
std::string listingOrderStep(Kit& kit) {
  if (kit.wine) skip("Wine lists values sorted by name, Windows in insertion order");
  const std::wstring folder = kit.sandbox("listing-order");
  seedKey(kKept + 100);
  const std::vector<std::wstring> late = {L"!added-late-1", L"0-added-late-2", L"AAAA-added-late-3"};
  for (const std::wstring& name : late) e2e::notifications::addValue(name);
  const std::vector<std::wstring> names = e2e::notifications::names();
  require(names.size() == kKept + 100 + late.size(), "the key holds " + std::to_string(names.size()) + " values");
  for (std::size_t i = 0; i < late.size(); ++i) {
    require(names[kKept + 100 + i] == late[i], "a value added after seeding is listed at another place than last");
  }
  const ProcessResult run = runHivetrim(folder + L"\\hivetrim.exe");
  require(run.status == 0, "hivetrim exited with " + std::to_string(run.status));
  requireKeptPrefix(kKept + 100, "after the trim");
  require(e2e::notifications::count() == kKept, "the trim left " + std::to_string(e2e::notifications::count()));
  return "values added after seeding come after them; the trim kept the first 500 added";
}

std::string missingKeyMessageStep(Kit& kit) {
  const std::wstring folder = kit.sandbox("missing-key");
  e2e::notifications::remove();
  const ProcessResult run = runHivetrim(folder + L"\\hivetrim.exe");
  require(run.status == 1, "hivetrim exited with " + std::to_string(run.status) + " on a missing key, expected 1");
  const std::string expected = "Notifications key can't be opened: " + e2e::systemMessage(ERROR_FILE_NOT_FOUND);
  const std::string log = readBytes(folder + L"\\hivetrim.log");
  require(log.find("msg=\"" + expected + "\"") != std::string::npos,
          "the log does not hold the record \"" + expected + "\" (the text from FormatMessageW): " + log);
  require(run.output.find(expected) != std::string::npos, "standard error does not hold \"" + expected + "\"");
  return "\"" + expected + "\"";
}

std::string signaturesStep(Kit& kit) {
  if (kit.manifest.at("signed") != "1") skip("the kit was made from unsigned packages");
  if (kit.wine) skip("Wine's powershell is a stub (Get-AuthenticodeSignature cannot run)");
  const std::wstring certificate = kit.file("signing-certificate.cer");
  require(fileExists(certificate), "the signed kit holds no signing-certificate.cer");
  const std::string thumbprint = kit.manifest.at("signing-thumbprint");
  kit.note("certificate", thumbprint);
  for (const wchar_t* store : {L"Root", L"TrustedPublisher"}) {
    require(runProcess(L"certutil -addstore " + std::wstring(store) + L" " + quoteArgument(certificate)).status == 0,
            "certutil -addstore failed");
  }
  std::string verdicts;
  for (const std::string& file : {std::string("hivetrim.exe"), kit.manifest.at("release-msi")}) {
    const ProcessResult verdict =
        runProcess(L"powershell -NoProfile -Command \"(Get-AuthenticodeSignature -LiteralPath '" + kit.file(file) +
                   L"').Status\"");
    const std::vector<std::string> status = lines(verdict.output);
    require(!status.empty() && status.front() == "Valid",
            file + ": Get-AuthenticodeSignature says " + (status.empty() ? "nothing" : status.front()));
    verdicts += file + " Valid; ";
  }
  return verdicts;
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string measuredTrimStep(Kit& kit) {
  const std::vector<std::size_t> counts = {20'000, 100'000};
  const std::wstring folder = kit.sandbox("measured-trim");
  std::string report = kit.wine ? "under Wine: " : "";
  for (std::size_t count : counts) {
    seedKey(count);
    ProcessResult hivetrim;
    const double hivetrimSeconds = secondsOf([&] { hivetrim = runHivetrim(folder + L"\\hivetrim.exe"); });
    require(hivetrim.status == 0, "hivetrim exited with " + std::to_string(hivetrim.status));
    requireKeptPrefix(count, "hivetrim's trim of " + std::to_string(count));
    require(e2e::notifications::count() == kKept, "hivetrim left " + std::to_string(e2e::notifications::count()));
    seedKey(count);
    ProcessResult reference;
    const double referenceSeconds =
        secondsOf([&] { reference = runProcess(quoteArgument(kit.tool("reference_trim.exe"))); });
    require(reference.status == 0, "reference_trim exited with " + std::to_string(reference.status));
    require(e2e::notifications::count() == kKept, "reference_trim left " + std::to_string(e2e::notifications::count()));
    char line[200];
    std::snprintf(line, sizeof line, "%zu values: hivetrim %.2f s, reference %.2f s, ratio %.2f", count,
                  hivetrimSeconds, referenceSeconds, referenceSeconds > 0 ? hivetrimSeconds / referenceSeconds : 0.0);
    report += std::string(count == counts.front() ? "" : "; ") + line;
    std::printf("  %s\n", line);
  }
  return report;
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
  Process longRun(quoteArgument(folder + L"\\hivetrim.exe"), longOptions, nextOutputFile(L"hivetrim-long"));
  // The long run has the log open once its first record is there.
  for (int i = 0; i < 600 && readBytes(logPath).find("count before cleaning") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  require(readBytes(logPath).find("count before cleaning") != std::string::npos,
          "the long run wrote no first record within 30 s");
  const ProcessResult countRun = runHivetrim(folder + L"\\hivetrim.exe", L"--cleanup=false", 120'000);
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
    first = runHivetrim(folder + L"\\hivetrim.exe", L"--cleanup=false", 120'000);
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
  const ProcessResult second = runHivetrim(folder + L"\\hivetrim.exe", L"--cleanup=false", 120'000);
  require(second.status == 0, "the run after the reader exited with " + std::to_string(second.status));
  require(backups() == 1, std::to_string(backups()) + " backups after the reader ended, expected 1");
  const std::vector<std::string> fresh = lines(readBytes(logPath));
  require(!fresh.empty() && fresh.size() == added.size() &&
              messageOf(fresh.back()) == "Notifications key count: " + std::to_string(kKept),
          "the new hivetrim.log does not hold the next run's records alone");
  return "beside a reader without delete sharing the run's record landed in hivetrim.log at " +
         std::to_string(held.size()) + " bytes; after the reader ended the next run moved it aside";
}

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
  Process run(quoteArgument(folder + L"\\hivetrim.exe") + L" --cleanup=false", options, nextOutputFile(L"hivetrim"));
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
      const ProcessResult mapped = runProcess(L"subst " + drive + L" " + quoteArgument(folder));
      if (mapped.status != 0) {
        missing.push_back("another drive letter (subst failed: " + mapped.output + ")");
        drive.clear();
      }
    }
    const std::wstring name = L"hivetrim-kit-" + wide(randomHex()).substr(0, 6);
    kit.note("share", fromWide(name));
    const ProcessResult shared = runProcess(L"net share " + name + L"=" + quoteArgument(folder));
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
    Process holder(quoteArgument(kit.tool("holdlock.exe")) + L" " + quoteArgument(spelling.path) + L" 4", options,
                   nextOutputFile(L"holdlock"));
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

// Runs `command` through a task as `account` (SYSTEM, or a user with its
// password), by a .cmd in `folder` that writes its output there; the task
// is noted and deleted after.
struct TaskRun {
  std::wstring output;
  std::wstring name;
};
TaskRun runAsTask(Kit& kit, const std::wstring& folder, const std::wstring& name, const std::wstring& command,
                  const std::wstring& account, const std::wstring& password = L"") {
  TaskRun run{folder + L"\\" + name + L".out.txt", name};
  const std::wstring script = folder + L"\\" + name + L".cmd";
  writeText(script, "@" + fromWide(command) + " > \"" + fromWide(run.output) +
                        "\" 2>&1\r\necho status %errorlevel% >> \"" + fromWide(run.output) + "\"\r\n");
  kit.note("task", fromWide(name));
  std::wstring create = L"schtasks /Create /TN " + name + L" /TR " + quoteArgument(script) +
                        L" /SC ONCE /ST 23:59 /RL HIGHEST /F /RU " + quoteArgument(account);
  if (!password.empty()) create += L" /RP " + quoteArgument(password);
  const ProcessResult created = runProcess(create);
  require(created.status == 0, "schtasks /Create of " + fromWide(name) + " failed: " + created.output);
  const ProcessResult started = runProcess(L"schtasks /Run /TN " + name);
  require(started.status == 0, "schtasks /Run of " + fromWide(name) + " failed: " + started.output);
  return run;
}

std::string lockAcrossSessionsStep(Kit& kit) {
  needsHoldlock(kit);
  if (kit.wine) skip("Wine has one session, and its schtasks /Run runs nothing");
  const std::wstring folder = kit.sandbox("lock-across-sessions");
  const std::wstring log = folder + L"\\hivetrim.log";
  // The local system account holds the lock (session 0); this elevated run
  // waits for it.
  const TaskRun system =
      runAsTask(kit, folder, L"hivetrim-kit-holdlock",
                quoteArgument(kit.tool("holdlock.exe")) + L" " + quoteArgument(log) + L" 6", L"SYSTEM");
  require(waitForText(system.output, "held", 60'000, true),
          "holdlock.exe as the local system account did not say held");
  requireWaitsForLock(
      folder, [&] { waitForText(system.output, "status", 60'000); }, "the local system account");
  require(readBytes(system.output).find("status 0") != std::string::npos,
          "holdlock.exe as the local system account: " + readBytes(system.output));
  // And the reverse: this run holds it, a run as the local system account
  // waits.
  ProcessOptions options;
  options.timeoutMilliseconds = 60'000;
  Process holder(quoteArgument(kit.tool("holdlock.exe")) + L" " + quoteArgument(log) + L" 6", options,
                 nextOutputFile(L"holdlock"));
  require(waitForText(holder.outputFile(), "held", 20'000, true), "holdlock.exe did not say held");
  const std::size_t before = readBytes(log).size();
  const TaskRun waiting = runAsTask(kit, folder, L"hivetrim-kit-waiting",
                                    quoteArgument(folder + L"\\hivetrim.exe") + L" --cleanup=false", L"SYSTEM");
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const bool waited = readBytes(log).size() == before;
  holder.wait();
  require(waitForText(waiting.output, "status 0", 60'000),
          "the run as the local system account did not end with 0: " + readBytes(waiting.output));
  require(waited, "a run as the local system account did not wait for the lock that an elevated run held");
  require(readBytes(log).size() > before, "the run as the local system account wrote no record");
  return "the local system account's lock held off an elevated run, and the reverse";
}

std::string standardUserStep(Kit& kit) {
  needsHoldlock(kit);
  if (kit.wine) skip("no standard user can be made under Wine: every program runs with one administrator's token");
  // The installed product, whose log is the one a fleet's task writes.
  noteProducts(kit);
  requireStatus(msiexec(L"/i " + quoteArgument(kit.file(kit.manifest.at("release-msi")))), {0}, "installing");
  const std::wstring log = installedFolder() + L"\\hivetrim.log";
  // A folder that the user can write, with a copy of holdlock.exe.
  const std::wstring folder = environmentVariable(L"PUBLIC") + L"\\hivetrim-kit-user";
  kit.note("folder", fromWide(folder));
  support::removeTree(fs::path(folder));
  fs::create_directories(fs::path(folder));
  require(CopyFileW(kit.tool("holdlock.exe").c_str(), (folder + L"\\holdlock.exe").c_str(), FALSE) != 0,
          "copying holdlock.exe for the user failed");
  const std::wstring user = L"hivetrim-kit-" + wide(randomHex()).substr(0, 6);
  // At most 14 characters: net user asks for a confirmation of a longer one.
  const std::wstring password = L"Kt" + wide(randomHex()).substr(0, 8) + L"a1!";
  kit.note("user", fromWide(user));
  const ProcessResult added = runProcess(L"net user " + user + L" " + quoteArgument(password) + L" /add");
  require(added.status == 0, "net user /add failed: " + added.output);
  const TaskRun attempt =
      runAsTask(kit, folder, L"hivetrim-kit-user-holdlock",
                quoteArgument(folder + L"\\holdlock.exe") + L" " + quoteArgument(log) + L" 20", user, password);
  require(waitForText(attempt.output, "status", 90'000), "holdlock.exe as the standard user did not end");
  const std::string said = readBytes(attempt.output);
  require(!hasLine(said, "held"), "a standard user took the log's lock: " + said);
  require(said.find("status 1") != std::string::npos, "holdlock.exe as the standard user: " + said);
  // The installed task's run as the local system account meanwhile does not
  // wait.
  const std::size_t before = readBytes(log).size();
  const ProcessResult started = runProcess(L"schtasks /Run /TN hivetrim");
  require(started.status == 0, "schtasks /Run /TN hivetrim failed");
  require(waitForText(log, "Notifications key count: ", 5'000) && readBytes(log).size() > before,
          "the installed task's run wrote no final count within 5 s");
  return "a standard user could not take the installed log's lock (" + said.substr(0, said.find('\n')) +
         "); the system's run did not wait";
}

std::vector<Step> steps(const Kit& kit) {
  std::vector<Step> all;
  for (const auto& test : kit.manifest.tests) {
    const std::string& name = test.first;
    const std::string& kind = test.second;
    if (kind == "zone") {
      for (const Zone& zone : kZones) {
        all.push_back(
            {name + "." + zoneSuffix(zone.tz), [test, &zone](Kit& k) { return runZoneTest(k, test.first, zone); }});
      }
    } else if (kind == "console") {
      all.push_back({name, [test](Kit& k) { return runConsoleTest(k, test.first); }});
    } else {
      all.push_back({name, [test](Kit& k) { return runTestExecutable(k, test.first, test.first, {}); }});
    }
  }
  all.push_back({"task-definition", taskDefinitionStep});
  all.push_back({"task-run-log", taskRunStep});
  all.push_back({"task-command", taskCommandStep});
  all.push_back({"event-log", eventLogStep});
  all.push_back({"msi-lifecycle", msiLifecycleStep});
  all.push_back({"msi-failed-upgrade", msiFailedUpgradeStep});
  all.push_back({"lock-across-spellings", lockAcrossSpellingsStep});
  all.push_back({"lock-across-sessions", lockAcrossSessionsStep});
  all.push_back({"lock-standard-user", standardUserStep});
  all.push_back({"directory-at-log-path", directoryAtLogStep});
  all.push_back({"log-held-open", logHeldOpenStep});
  all.push_back({"log-reader-without-delete-sharing", logReaderStep});
  all.push_back({"concurrent-count-only-runs", concurrentRunsStep});
  all.push_back({"listing-order", listingOrderStep});
  all.push_back({"trim-under-writer", trimUnderWriterStep});
  all.push_back({"missing-key-message", missingKeyMessageStep});
  all.push_back({"signatures", signaturesStep});
  all.push_back({"measured-trim", measuredTrimStep});
  return all;
}

// ---------------------------------------------------------------------------
// Results.

std::string xmlEscaped(const std::string& text) {
  std::string result;
  for (char c : text) {
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      case '"':
        result += "&quot;";
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') result.push_back(c);
    }
  }
  return result;
}

void writeResults(const Kit& kit, const std::vector<StepRecord>& records, const std::vector<std::string>& notes) {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  double total = 0;
  std::string summary;
  for (const std::string& note : notes) summary += note + "\r\n";
  std::string cases;
  for (const StepRecord& record : records) {
    total += record.seconds;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", record.seconds);
    const char* label = "PASS";
    std::string inner;
    if (record.outcome == Outcome::passed) {
      ++passed;
      inner = "<system-out>" + xmlEscaped(record.detail) + "</system-out>";
    } else if (record.outcome == Outcome::failed) {
      ++failed;
      label = "FAIL";
      inner = "<failure message=\"" + xmlEscaped(record.detail) + "\"/>";
    } else {
      ++skipped;
      label = "SKIP";
      inner = "<skipped message=\"" + xmlEscaped(record.detail) + "\"/>";
    }
    summary += std::string(label) + " " + record.name + " (" + seconds + " s): " + record.detail + "\r\n";
    cases += "    <testcase classname=\"kit\" name=\"" + xmlEscaped(record.name) + "\" time=\"" + seconds + "\">" +
             inner + "</testcase>\n";
  }
  summary += std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " + std::to_string(skipped) +
             " skipped\r\n";
  char totalText[32];
  std::snprintf(totalText, sizeof totalText, "%.1f", total);
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n  <testsuite name=\"hivetrim-kit\" "
      "tests=\"" +
      std::to_string(records.size()) + "\" failures=\"" + std::to_string(failed) + "\" skipped=\"" +
      std::to_string(skipped) + "\" errors=\"0\" time=\"" + totalText + "\">\n" + cases +
      "  </testsuite>\n</testsuites>\n";
  writeText(kit.out + L"\\summary.txt", summary);
  writeText(kit.out + L"\\kit.xml", xml);
}

bool selected(const std::string& name, const std::vector<std::string>& only) {
  if (only.empty()) return true;
  return std::any_of(only.begin(), only.end(), [&](const std::string& wanted) {
    return wanted == name ||
           (!wanted.empty() && wanted.back() == '*' && name.rfind(wanted.substr(0, wanted.size() - 1), 0) == 0);
  });
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "run-tests: refused: %s\n", why.c_str());
  return kStatusRefused;
}

// The folder of this program.
std::wstring kitFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

int run(const std::vector<std::string>& only) {
  Kit kit;
  kit.root = kitFolder();
  kit.wine = e2e::runningUnderWine();

  // Consent first: nothing is touched without it.
  if (environmentVariable(L"HIVETRIM_KIT_THROWAWAY") != L"1") {
    return refuse(
        "set HIVETRIM_KIT_THROWAWAY=1 to confirm that this is a throwaway machine: the kit deletes and "
        "rewrites the Notifications key and installs and removes hivetrim");
  }
  // Wine runs every program with one administrator's token.
  if (!kit.wine && !elevated()) {
    return refuse(
        "run the kit from an elevated command prompt (Run as administrator): it writes HKLM, installs "
        "MSIs and registers tasks");
  }
  kit.manifest = readManifest(kit.file("kit.txt"));
  const std::vector<Step> all = steps(kit);
  for (const std::string& wanted : only) {
    if (!std::any_of(all.begin(), all.end(), [&](const Step& step) { return selected(step.name, {wanted}); })) {
      return refuse("the kit has no step " + wanted);
    }
  }

  const std::wstring state = kit.root + L"\\state";
  fs::create_directories(fs::path(state));
  ChangeMarker marker(state + L"\\changes.txt");
  kit.marker = &marker;
  KeyKeeper key(state + L"\\notifications.reg");

  // Undo what a run that was cut off left, before anything else.
  std::vector<std::string> notes;
  const std::vector<Change> leftOver = marker.leftOver();
  const bool keySaved = key.loadSaved();
  if (!leftOver.empty() || keySaved) {
    std::printf("run-tests: undoing the changes of a run that was cut off\n");
    kit.out = kit.root + L"\\out";
    fs::create_directories(fs::path(kit.out + L"\\logs"));
    setLogFolder(kit.out + L"\\logs");
    for (std::size_t i = leftOver.size(); i-- > 0;) {
      undo(leftOver[i], kit, "undoing");
      notes.push_back("undone from a run that was cut off: " + leftOver[i].kind + " " + leftOver[i].what);
    }
    if (keySaved) {
      std::printf("  undoing: the Notifications key, put back from its export\n");
      key.restoreSaved();
      notes.emplace_back("undone from a run that was cut off: the Notifications key, put back from its export");
    }
    marker.remove();
    DeleteFileW((state + L"\\notifications.reg").c_str());
  }

  // The lifecycle steps would upgrade or remove what is there.
  const std::vector<std::string> products = installedProducts();
  if (!products.empty()) return refuse("hivetrim is installed: " + products.front());
  if (taskMarkKeyExists()) return refuse("HKLM\\SOFTWARE\\hivetrim exists (hivetrim's task was installed)");
  if (taskExists(L"hivetrim", kit.wine)) return refuse("a task named hivetrim exists");

  kit.out = kit.root + L"\\out";
  kit.work = kit.out + L"\\work";
  const std::vector<std::string> keptNotes = notes;
  support::removeTree(fs::path(kit.out));
  fs::create_directories(fs::path(kit.out + L"\\logs"));
  fs::create_directories(fs::path(kit.work));
  setLogFolder(kit.out + L"\\logs");
  SetEnvironmentVariableW(L"HIVETRIM_E2E_EXE", kit.exe().c_str());

  key.save();
  std::printf("run-tests: the Notifications key (%zu values) exported to state\\notifications.reg\n", key.count());
  if (kit.wine) notes.emplace_back("under Wine: the steps that Wine cannot do are skipped, each with its reason");

  std::vector<StepRecord> records;
  int status = 0;
  for (const Step& step : all) {
    if (!selected(step.name, only)) continue;
    std::printf("run-tests: %s\n", step.name.c_str());
    std::fflush(stdout);
    StepRecord record;
    record.name = step.name;
    const std::size_t changesBefore = marker.size();
    const auto start = std::chrono::steady_clock::now();
    try {
      record.detail = step.run(kit);
    } catch (const StepSkipped& skipped) {
      record.outcome = Outcome::skipped;
      record.detail = skipped.what();
    } catch (const std::exception& error) {
      record.outcome = Outcome::failed;
      record.detail = error.what();
    }
    undoFrom(marker, changesBefore, kit);
    record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string restored = key.restore();
    const char* label = record.outcome == Outcome::passed   ? "PASS"
                        : record.outcome == Outcome::failed ? "FAIL"
                                                            : "SKIP";
    std::printf("  %s: %s\n", label, record.detail.c_str());
    if (record.outcome == Outcome::failed) status = kStatusFailed;
    records.push_back(record);
    if (!restored.empty()) {
      notes.push_back("the Notifications key could not be restored after " + step.name + ": " + restored +
                      " (its export: state\\notifications.reg)");
      std::fprintf(stderr, "run-tests: %s\n", notes.back().c_str());
      writeResults(kit, records, notes);
      return kStatusNotRestored;
    }
    writeResults(kit, records, notes);
  }
  (void)keptNotes;
  marker.remove();
  DeleteFileW((state + L"\\notifications.reg").c_str());
  writeResults(kit, records, notes);
  const std::string last = lines(readBytes(kit.out + L"\\summary.txt")).back();
  std::printf("run-tests: %s (out\\summary.txt, out\\kit.xml)\n", last.c_str());
  return status;
}

}  // namespace
}  // namespace kit

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--steps" && i + 1 < argc) {
      std::string list = platform::fromWide(argv[++i]);
      for (std::size_t start = 0; start <= list.size();) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) only.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    } else {
      std::fprintf(stderr, "usage: run-tests [--steps NAME,NAME...]\n");
      return kit::kStatusRefused;
    }
  }
  try {
    return kit::run(only);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "run-tests: %s\n", error.what());
    return kit::kStatusFailed;
  }
}
