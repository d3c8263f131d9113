// Runs the real hivetrim.exe under Wine (or Windows) and looks at the
// registry key it works on.
#pragma once

#include <windows.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wide_text.h"  // toWide and fromWide, for the tests' own Win32 calls
#include "test_text.h"           // numberedName, linesWithoutFeeds
#include "version.h"
#include "win32_read_file.h"

namespace e2e {

// The line a run prints first on standard error.
inline constexpr const char* kBanner = "hivetrim v" HIVETRIM_VERSION "\n";

// The Notifications key of the machine the tests run on.
namespace notifications {

// The key's path under HKEY_LOCAL_MACHINE, hivetrim's own, for the tests'
// Win32 calls.
const wchar_t* path();
// Deletes the key with its values and creates it empty.
void reset();
// Deletes the key.
void remove();
// Appends `count` values named like the real key's (support::numberedName,
// counting up from `firstNumber`), with binary data.
void seed(std::size_t count, std::uint64_t firstNumber = 0);
void addValue(const std::wstring& name);
// Adds a value whose name holds a NUL unit, which only the native API can
// write: the Win32 calls see the name only up to the NUL, so none can delete
// it. False when it could not be written.
bool addValueWithNulInName(const std::wstring& name);
// Every value name, in the registry's enumeration order.
std::vector<std::wstring> names();
std::size_t count();

}  // namespace notifications

// The program's policy key, HKEY_LOCAL_MACHINE\SOFTWARE\Policies\hivetrim,
// in the registry's 64-bit view. On a real machine it is the
// administrator's: the tests that set it run where the kit saves and
// restores it.
namespace policy {

// The key's path under HKEY_LOCAL_MACHINE, hivetrim's own.
const wchar_t* path();
// Deletes the key with its values.
void remove();
// Sets a value, making the key if need be: a REG_DWORD, a REG_SZ (with its
// NUL), or any type with the bytes given.
void setDword(const std::wstring& name, DWORD number);
void setString(const std::wstring& name, const std::wstring& text);
void setValue(const std::wstring& name, DWORD type, const std::vector<BYTE>& data);

}  // namespace policy

struct RunOptions {
  // Appended after the quoted executable path; ignored when
  // `wholeCommandLine` is set.
  std::wstring arguments;
  std::optional<std::wstring> wholeCommandLine;
  bool closeStandardOutput = false;
  bool closeStandardError = false;
  // Standard error goes to this existing file (a device such as
  // Z:\dev\full) instead of being captured.
  std::optional<std::wstring> standardErrorFile;
  // Or to this inheritable handle, which the caller keeps and closes.
  HANDLE standardErrorHandle = nullptr;
  // Extra environment variables for the child.
  std::map<std::wstring, std::wstring> environment;
  // The child is killed when it runs longer.
  DWORD timeoutMilliseconds = 180'000;
};

struct RunResult {
  DWORD status = 0;
  std::string output;  // standard output, as bytes
  std::string error;   // standard error, as bytes
  bool timedOut = false;
};

// Whether the tests run under Wine (its ntdll exports wine_get_version),
// for the few checks that must differ from Windows.
bool runningUnderWine();

// The system's own text for an error code: FormatMessageW's, in US English
// when the system has it, else in the language it chooses, without the line
// break at its end.
std::string systemMessage(DWORD code);

// The path of a program that the tests run, in this order: the one the
// environment variable `variable` names; `fileName` beside this test
// executable, as in a folder of test programs copied out of the build, when
// it is there; `builtPath`, the build's own, when it exists (a Unix path
// counts only under Wine). A folder of test programs on a machine that also
// holds the build tree never runs the build's program.
std::wstring programPath(const wchar_t* variable, std::string_view builtPath, const wchar_t* fileName);

// CreateProcessW, with a start that fails tried again: up to three attempts,
// a short pause between them, each failed one reported on standard error.
// Wine now and then fails a start before the new process has run any code of
// its own, so a retried start never hides what the program did. Returns what
// the last attempt returned, with its error as the last error.
BOOL createProcess(const wchar_t* application, const std::wstring& commandLine, BOOL inheritHandles, DWORD flags,
                   void* environment, const wchar_t* directory, STARTUPINFOW& startup, PROCESS_INFORMATION& process);

// A fresh directory holding a copy of hivetrim.exe (programPath with
// HIVETRIM_E2E_EXE), so its log file lands where the test can see it.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::wstring& directory() const { return directory_; }
  const std::wstring& executable() const { return executable_; }
  std::wstring path(const std::wstring& name) const { return directory_ + L"\\" + name; }

  RunResult run(const RunOptions& options = {}) const;
  RunResult run(const std::wstring& arguments) const;

 private:
  std::wstring directory_;
  std::wstring executable_;
};

using support::readFile;  // a whole file; nullopt when it cannot be opened
bool fileExists(const std::wstring& path);

}  // namespace e2e
