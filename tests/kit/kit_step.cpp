#include "kit_step.h"

#include <set>

namespace kit {
namespace {

namespace fs = std::filesystem;

const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t* kTaskMarkKey = L"SOFTWARE\\hivetrim";

std::optional<std::wstring> stringValue(HKEY key, const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return std::nullopt;
  return std::wstring(value);
}

}  // namespace

void require(bool condition, const std::string& why) {
  if (!condition) fail(why);
}

std::wstring wide(const std::string& text) { return platform::toWide(text).value_or(L"?"); }

std::wstring environmentVariable(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

std::string outputText(const std::string& bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const bool marked = bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
  if (!marked && !(bytes.size() >= 2 && bytes[1] == '\0')) {
    return bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes;
  }
  // Every unit, also those beyond ASCII and the surrogate pairs; a NUL unit
  // would end the text early, so it is dropped.
  std::wstring units;
  for (std::size_t i = marked ? 2 : 0; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<wchar_t>(byte(i) | byte(i + 1) << 8);
    if (unit != L'\0') units.push_back(unit);
  }
  return fromWide(units);
}

std::string xmlText(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = text[i] == '&' ? text.find(';', i) : std::string::npos;
    if (end == std::string::npos) {
      result.push_back(text[i++]);
      continue;
    }
    const std::string name = text.substr(i + 1, end - i - 1);
    static const std::map<std::string, char> kEntities = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    if (const auto found = kEntities.find(name); found != kEntities.end()) {
      result.push_back(found->second);
    } else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const unsigned long code = std::stoul(name.substr(hex ? 2 : 1), nullptr, hex ? 16 : 10);
      std::wstring units;
      if (code > 0xFFFF) {
        units = {static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)),
                 static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF))};
      } else {
        units = {static_cast<wchar_t>(code)};
      }
      result += fromWide(units);
    } else {
      result += text.substr(i, end - i + 1);
    }
    i = end + 1;
  }
  return result;
}

std::optional<std::string> xmlElement(const std::string& xml, const std::string& name, std::size_t& at) {
  for (std::size_t open = xml.find("<" + name, at); open != std::string::npos; open = xml.find("<" + name, open + 1)) {
    const std::size_t end = open + 1 + name.size();
    if (end >= xml.size() || (xml[end] != '>' && xml[end] != ' ' && xml[end] != '/')) continue;
    const std::size_t tagEnd = xml.find('>', end);
    if (tagEnd == std::string::npos) return std::nullopt;
    if (xml[tagEnd - 1] == '/') {  // <name/>
      at = tagEnd + 1;
      return std::string();
    }
    const std::size_t close = xml.find("</" + name + ">", tagEnd);
    if (close == std::string::npos) return std::nullopt;
    at = close + name.size() + 3;
    return xml.substr(tagEnd + 1, close - tagEnd - 1);
  }
  return std::nullopt;
}

std::optional<std::string> xmlElement(const std::string& xml, const std::string& name) {
  std::size_t at = 0;
  return xmlElement(xml, name, at);
}

std::optional<RenderedEvent> readRenderedEvent(const std::string& xml) {
  const std::optional<std::string> system = xmlElement(xml, "System");
  if (!system) return std::nullopt;
  const std::optional<std::string> id = xmlElement(*system, "EventID");
  const std::optional<std::string> level = xmlElement(*system, "Level");
  const std::optional<std::string> record = xmlElement(*system, "EventRecordID");
  const std::optional<std::string> rendering = xmlElement(xml, "RenderingInfo");
  const std::optional<std::string> message = rendering ? xmlElement(*rendering, "Message") : std::nullopt;
  if (!id || !level || !record || !message) return std::nullopt;
  try {
    std::string text = xmlText(*message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return RenderedEvent{static_cast<unsigned>(std::stoul(*id)), static_cast<unsigned>(std::stoul(*level)),
                         std::stoull(*record), text};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<RenderedEvent>> readRenderedEvents(const std::string& xml) {
  std::vector<RenderedEvent> events;
  std::size_t at = 0;
  while (true) {
    std::size_t open = xml.find("<Event", at);
    while (open != std::string::npos && open + 6 < xml.size() && xml[open + 6] != ' ' && xml[open + 6] != '>') {
      open = xml.find("<Event", open + 1);
    }
    if (open == std::string::npos || open + 6 >= xml.size()) break;
    const std::size_t close = xml.find("</Event>", open);
    if (close == std::string::npos) return std::nullopt;
    const std::optional<RenderedEvent> event = readRenderedEvent(xml.substr(open, close + 8 - open));
    if (!event) return std::nullopt;
    events.push_back(*event);
    at = close + 8;
  }
  return events;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  for (std::string line : support::linesWithoutFeeds(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
  }
  return result;
}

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

bool taskExists(const std::wstring& name, bool wine) {
  if (fileExists(tasksFolder() + L"\\" + name)) return true;
  if (wine) return false;
  return runProcess({L"schtasks", L"/Query", L"/TN", name}).status == 0;
}

ProcessResult runHivetrim(const std::wstring& exe, const std::vector<std::wstring>& arguments, DWORD timeout) {
  ProcessOptions options;
  options.timeoutMilliseconds = timeout;
  std::vector<std::wstring> line = {exe};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return runProcess(line, options);
}

void seedKey(std::size_t count) {
  e2e::notifications::reset();
  require(e2e::notifications::count() == 0, "the Notifications key could not be emptied before seeding it");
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

namespace {

// Where the quoted message of a plain record starts (after its quote) and
// ends (at its closing quote, past every escaped one); nullopt when the
// record has none.
std::optional<std::pair<std::size_t, std::size_t>> messageBounds(const std::string& record) {
  const std::size_t open = record.find(" msg=\"");
  if (open == std::string::npos) return std::nullopt;
  for (std::size_t i = open + 6; i < record.size(); ++i) {
    if (record[i] == '\\') {
      ++i;
    } else if (record[i] == '"') {
      return std::pair{open + 6, i};
    }
  }
  return std::nullopt;
}

}  // namespace

std::string messageOf(const std::string& record) {
  const auto bounds = messageBounds(record);
  return bounds ? record.substr(bounds->first, bounds->second - bounds->first) : record;
}

std::map<std::string, std::string> fieldsOf(const std::string& record) {
  static const std::regex kField(R"re( ([^\s=]+)=(\S+))re");
  std::map<std::string, std::string> fields;
  const auto bounds = messageBounds(record);
  if (!bounds) return fields;
  const std::string after = record.substr(bounds->second + 1);
  for (std::sregex_iterator field(after.begin(), after.end(), kField), last; field != last; ++field) {
    if ((*field)[1].str() != "event") fields[(*field)[1].str()] = (*field)[2].str();
  }
  return fields;
}

// msiexec quietly with a verbose log in out\logs; its status.
DWORD msiexec(const std::vector<std::wstring>& arguments) {
  const std::wstring log = nextOutputFile(L"msiexec-log");
  ProcessOptions options;
  options.timeoutMilliseconds = 600'000;
  std::vector<std::wstring> line = {L"msiexec"};
  line.insert(line.end(), arguments.begin(), arguments.end());
  line.insert(line.end(), {L"/qn", L"/l*v", log});
  const ProcessResult result = runProcess(line, options);
  require(!result.timedOut, fromWide(commandLine(line)) + " ran out of time");
  return result.status;
}

void requireStatus(DWORD status, std::initializer_list<DWORD> expected, const std::string& what) {
  if (std::find(expected.begin(), expected.end(), status) == expected.end()) {
    fail(what + " exited with " + std::to_string(status) + " (msiexec logs in out\\logs)");
  }
}

// The products and the task that a lifecycle step may leave, and the
// installation folder when the step makes it.
void noteProducts(Kit& kit) {
  if (!fs::exists(fs::path(installedFolder()))) kit.note("folder", fromWide(installedFolder()));
  for (const char* key : {"release-product", "next-product"}) kit.note("product", kit.manifest.at(key));
  kit.note("task", kTaskFolderName);
}

}  // namespace kit
