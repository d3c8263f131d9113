// What every step of the kit uses: the kit as unpacked, how a step fails or
// skips, the runs of hivetrim, the key's seeding and its kept prefix, the
// log's records, and the installed product's places and msiexec.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_harness.h"
#include "kit_process.h"
#include "kit_state.h"
#include "remove_tree.h"

namespace kit {

using e2e::fileExists;
using platform::fromWide;

constexpr std::size_t kKept = 500;
constexpr const char* kTaskFolderName = "hivetrim";

// A step ends early with one of these.
struct StepFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct StepSkipped : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] inline void fail(const std::string& why) { throw StepFailed(why); }
[[noreturn]] inline void skip(const std::string& why) { throw StepSkipped(why); }
void require(bool condition, const std::string& why);

std::wstring wide(const std::string& text);
std::wstring environmentVariable(const wchar_t* name);

// The bytes of a program's output as text (WTF-8): UTF-16 when it looks like
// it (schtasks /XML writes it so on Windows), decoded whole; else UTF-8 (or
// ASCII), as they are, without a byte-order mark.
std::string outputText(const std::string& bytes);

// The text inside the first element `name` of `xml` (from `at` on, and `at`
// left after it), as it stands; nullopt when there is none. An empty
// element (<name/>) gives "".
std::optional<std::string> xmlElement(const std::string& xml, const std::string& name, std::size_t& at);
std::optional<std::string> xmlElement(const std::string& xml, const std::string& name);
// XML text with its character references and the five entities read.
std::string xmlText(const std::string& text);

// One event as wevtutil qe ... /f:RenderedXml writes it: the event ID that
// Event Viewer shows (System's EventID, the identifier's low 16 bits), its
// level (System's Level: 4 information, 3 warning, 2 error), the number the
// log gave its record (System's EventRecordID) and the message rendered
// from the source's message table (RenderingInfo's Message), never the
// labels of the display language. nullopt when one of them is missing.
struct RenderedEvent {
  unsigned id = 0;
  unsigned level = 0;
  std::uint64_t record = 0;
  std::string message;
};
std::optional<RenderedEvent> readRenderedEvent(const std::string& xml);
// Every event of such output, in its order; nullopt when one of them cannot
// be read.
std::optional<std::vector<RenderedEvent>> readRenderedEvents(const std::string& xml);
std::vector<std::string> lines(const std::string& text);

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

Manifest readManifest(const std::wstring& path);
void writeText(const std::wstring& path, const std::string& text);

// ---------------------------------------------------------------------------
// The machine's state that the lifecycle steps look at.

// The installed-programs entries of hivetrim: "name version (key)".
std::vector<std::string> installedProducts();
bool taskMarkKeyExists();
std::wstring tasksFolder();
std::wstring programFiles();
std::wstring installedFolder();
std::wstring installedExe();

// Whether a task of that name is registered. Task Scheduler keeps each task
// as a file of the Tasks folder; Wine's schtasks /Query says yes to any name,
// so there only the file counts.
bool taskExists(const std::wstring& name, bool wine);

// ---------------------------------------------------------------------------
// The run's folders and its marker of changes, as the steps see them.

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
    support::removeTree(std::filesystem::path(folder));
    std::filesystem::create_directories(std::filesystem::path(folder));
    if (!CopyFileW(exe().c_str(), (folder + L"\\hivetrim.exe").c_str(), FALSE)) {
      throw std::runtime_error("copying hivetrim.exe into " + fromWide(folder) + " failed");
    }
    return folder;
  }
  void note(const std::string& kind, const std::string& what) const { marker->add({kind, what}); }
};

using StepFunction = std::function<std::string(Kit&)>;
struct Step {
  std::string name;
  StepFunction run;
};

// ---------------------------------------------------------------------------
// Helpers of the steps.

ProcessResult runHivetrim(const std::wstring& exe, const std::vector<std::wstring>& arguments = {},
                          DWORD timeout = 600'000);
void seedKey(std::size_t count);
// The kept prefix is the first kKept of the seeded names, in the listing.
void requireKeptPrefix(std::size_t seeded, const std::string& what);

extern const std::regex kPlainRecord;
// The records of every log file (the log and its backups) in `folder`.
std::vector<std::string> logRecords(const std::wstring& folder, std::string& broken);
// The message of a plain record, as the log quotes it (its escapes kept).
std::string messageOf(const std::string& record);
// The key=value fields of a plain record after its message, but its event.
std::map<std::string, std::string> fieldsOf(const std::string& record);

// msiexec with `arguments`, quietly, with a verbose log in out\logs; its
// status.
DWORD msiexec(const std::vector<std::wstring>& arguments);
void requireStatus(DWORD status, std::initializer_list<DWORD> expected, const std::string& what);
// The products and the task that a lifecycle step may leave, and the
// installation folder when the step makes it.
void noteProducts(Kit& kit);

}  // namespace kit
