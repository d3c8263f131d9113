#include "e2e_harness.h"

#include <winternl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "hivetrim/hivetrim.h"
#include "remove_tree.h"

namespace e2e {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + " failed: error " + std::to_string(GetLastError()));
}

// Empty when the variable is unset.
std::wstring environmentVariable(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return {};
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
  value.resize(length < needed ? length : 0);
  return value;
}

// A path as Windows takes it. Under Wine a Unix path (a cross build's) is
// reached through drive Z:, which Wine maps to the Unix root.
std::wstring windowsPath(const std::wstring& given) {
  std::wstring path = given.starts_with(L'/') && runningUnderWine() ? L"Z:" : L"";
  for (wchar_t c : given) path.push_back(c == L'/' ? L'\\' : c);
  return path;
}

std::wstring directoryOfThisProgram() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) fail("GetModuleFileNameW");
  path.resize(length);
  return path.substr(0, path.find_last_of(L'\\'));
}

HANDLE inheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  const HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) fail("CreateFileW");
  return file;
}

std::wstring environmentBlock(const std::map<std::wstring, std::wstring>& extra) {
  std::map<std::wstring, std::wstring> variables;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
      const std::wstring text(entry);
      const std::size_t equals = text.find(L'=', 1);
      if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : extra) variables[name] = value;
  std::wstring result;
  for (const auto& [name, value] : variables) result += name + L"=" + value + L'\0';
  result += L'\0';
  return result;
}

}  // namespace

bool runningUnderWine() {
  static const bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return underWine;
}

std::string systemMessage(DWORD code) {
  constexpr DWORD kFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  for (const DWORD language : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD{0}}) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(kFlags, nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0) continue;
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
    return platform::fromWide(text);
  }
  throw std::runtime_error("the system has no message for error " + std::to_string(code));
}

std::wstring programPath(const wchar_t* variable, std::string_view builtPath, const wchar_t* fileName) {
  if (const std::wstring chosen = environmentVariable(variable); !chosen.empty()) return windowsPath(chosen);
  std::wstring beside = directoryOfThisProgram() + L"\\" + fileName;
  if (fileExists(beside)) return beside;
  if (!builtPath.empty() && (!builtPath.starts_with('/') || runningUnderWine())) {
    std::wstring built = windowsPath(platform::toWide(builtPath).value());
    if (fileExists(built)) return built;
  }
  return beside;  // missing: the copy that needs it says so
}

namespace notifications {

const wchar_t* path() {
  static const std::wstring path = platform::toWide(hivetrim::kNotificationsKeyPath).value();
  return path.c_str();
}

void remove() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, path()); }

void reset() {
  remove();
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    fail("RegCreateKeyExW");
  }
  RegCloseKey(key);
}

namespace {

HKEY openForWriting() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    fail("RegOpenKeyExW");
  }
  return key;
}

void setValue(HKEY key, const std::wstring& name, std::uint64_t seed) {
  BYTE data[24];
  for (std::size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<BYTE>((seed * 31 + i) & 0xFF);
  if (RegSetValueExW(key, name.c_str(), 0, REG_BINARY, data, sizeof data) != ERROR_SUCCESS) fail("RegSetValueExW");
}

}  // namespace

void seed(std::size_t count, std::uint64_t firstNumber) {
  const HKEY key = openForWriting();
  for (std::size_t i = 0; i < count; ++i) {
    setValue(key, support::numberedName<wchar_t>(firstNumber + i), firstNumber + i);
  }
  RegCloseKey(key);
}

void addValue(const std::wstring& name) {
  const HKEY key = openForWriting();
  setValue(key, name, 7);
  RegCloseKey(key);
}

bool addValueWithNulInName(const std::wstring& name) {
  using SetValueKey = LONG(NTAPI*)(HANDLE, PUNICODE_STRING, ULONG, ULONG, PVOID, ULONG);
  const auto setValueKey = reinterpret_cast<SetValueKey>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey")));
  if (setValueKey == nullptr) return false;
  const HKEY key = openForWriting();
  std::wstring buffer = name;
  UNICODE_STRING counted;
  counted.Buffer = buffer.data();
  counted.Length = static_cast<USHORT>(buffer.size() * sizeof(wchar_t));
  counted.MaximumLength = counted.Length;
  BYTE data[] = {1, 2, 3};
  const LONG status = setValueKey(key, &counted, 0, REG_BINARY, data, sizeof data);
  RegCloseKey(key);
  return status == 0;
}

std::vector<std::wstring> names() {
  std::vector<std::wstring> result;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path(), 0, KEY_READ, &key) != ERROR_SUCCESS) return result;
  std::wstring buffer(16384, L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(buffer.size());
    const LSTATUS status = RegEnumValueW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) break;
    result.emplace_back(buffer.data(), length);
  }
  RegCloseKey(key);
  return result;
}

std::size_t count() { return names().size(); }

}  // namespace notifications

namespace policy {

const wchar_t* path() {
  static const std::wstring path = platform::toWide(hivetrim::kPolicyKeyPath).value();
  return path.c_str();
}

void remove() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, path()); }

void setValue(const std::wstring& name, DWORD type, const std::vector<BYTE>& data) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    fail("RegCreateKeyExW of the policy key");
  }
  const LSTATUS status = RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) fail("RegSetValueExW in the policy key");
}

void setDword(const std::wstring& name, DWORD number) {
  std::vector<BYTE> data(sizeof number);
  std::memcpy(data.data(), &number, sizeof number);
  setValue(name, REG_DWORD, data);
}

void setString(const std::wstring& name, const std::wstring& text) {
  std::vector<BYTE> data((text.size() + 1) * sizeof(wchar_t), 0);
  std::memcpy(data.data(), text.c_str(), text.size() * sizeof(wchar_t));
  setValue(name, REG_SZ, data);
}

}  // namespace policy

BOOL createProcess(const wchar_t* application, const std::wstring& commandLine, BOOL inheritHandles, DWORD flags,
                   void* environment, const wchar_t* directory, STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    std::wstring writableCommandLine = commandLine;  // CreateProcessW may write to it
    if (CreateProcessW(application, writableCommandLine.data(), nullptr, nullptr, inheritHandles, flags, environment,
                       directory, &startup, &process)) {
      return TRUE;
    }
    const DWORD error = GetLastError();
    std::fprintf(stderr, "e2e: starting %s failed on attempt %d of %d: error %lu%s\n",
                 platform::fromWide(application ? application : commandLine).c_str(), attempt, kAttempts, error,
                 attempt < kAttempts ? "; starting it again" : "");
    std::fflush(stderr);
    if (attempt == kAttempts) {
      SetLastError(error);
      return FALSE;
    }
    Sleep(250 * attempt);
  }
}

Sandbox::Sandbox() {
  static std::atomic<int> sequence{0};
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  directory_ = std::wstring(temp) + L"hivetrim-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(sequence++);
  support::removeTree(directory_);
  if (!CreateDirectoryW(directory_.c_str(), nullptr)) fail("CreateDirectoryW");
  executable_ = path(L"hivetrim.exe");
  const std::wstring tested = programPath(L"HIVETRIM_E2E_EXE", HIVETRIM_EXE, L"hivetrim.exe");
  if (!CopyFileW(tested.c_str(), executable_.c_str(), FALSE)) fail("CopyFileW of " + platform::fromWide(tested));
}

Sandbox::~Sandbox() { support::removeTree(directory_); }

RunResult Sandbox::run(const std::wstring& arguments) const {
  RunOptions options;
  options.arguments = arguments;
  return run(options);
}

RunResult Sandbox::run(const RunOptions& options) const {
  const std::wstring outputPath = path(L"stdout.bin");
  const std::wstring errorPath = path(L"stderr.bin");
  HANDLE output = options.closeStandardOutput ? nullptr : inheritableFile(outputPath, GENERIC_WRITE, CREATE_ALWAYS);
  const bool captureError = !options.closeStandardError && !options.standardErrorFile && !options.standardErrorHandle;
  HANDLE error = options.standardErrorFile ? inheritableFile(*options.standardErrorFile, GENERIC_WRITE, OPEN_EXISTING)
                 : captureError            ? inheritableFile(errorPath, GENERIC_WRITE, CREATE_ALWAYS)
                                           : nullptr;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = output;
  startup.hStdError = options.standardErrorHandle ? options.standardErrorHandle : error;

  const std::wstring commandLine = options.wholeCommandLine.value_or(L"\"" + executable_ + L"\" " + options.arguments);
  std::wstring environment = environmentBlock(options.environment);
  PROCESS_INFORMATION process{};
  const BOOL created = createProcess(executable_.c_str(), commandLine, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                     environment.data(), directory_.c_str(), startup, process);
  if (output) CloseHandle(output);
  if (error) CloseHandle(error);
  if (!created) fail("CreateProcessW");

  RunResult result;
  if (WaitForSingleObject(process.hProcess, options.timeoutMilliseconds) == WAIT_TIMEOUT) {
    result.timedOut = true;
    TerminateProcess(process.hProcess, 255);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, &result.status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (!options.closeStandardOutput) result.output = readFile(outputPath).value_or("");
  if (captureError) result.error = readFile(errorPath).value_or("");
  DeleteFileW(outputPath.c_str());
  DeleteFileW(errorPath.c_str());
  return result;
}

bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace e2e
