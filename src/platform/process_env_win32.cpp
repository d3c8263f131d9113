#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/wide_text.h"
#include "platform/win32.h"
#include "text/command_line.h"

namespace platform {

std::vector<std::string> Win32ProcessEnv::arguments() {
  // CommandLineToArgvW's rules, split here so that the process never loads
  // shell32 and the user-interface libraries it brings.
  const std::string commandLine = fromWide(GetCommandLineW());
  if (!commandLine.empty()) return text::splitCommandLine(commandLine);
  // As CommandLineToArgvW does, the executable's full path stands for an
  // empty command line.
  std::vector<std::string> arguments;
  if (std::optional<std::string> path = executablePath()) arguments.push_back(std::move(*path));
  return arguments;
}

std::optional<std::string> Win32ProcessEnv::executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) return fromWide({buffer.data(), length});
    if (buffer.size() >= 32768) return std::nullopt;  // beyond the longest path Windows has
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

std::string Win32ProcessEnv::environmentVariable(const std::string& name) {
  const std::optional<std::wstring> key = toWide(name);
  if (!key) return {};
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(key->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) return fromWide({value.data(), length});
    value.assign(length, L'\0');  // `length` counts the NUL here
  }
}

void Win32ProcessEnv::endProcess(int status) {
  // Every write is unbuffered, so nothing is lost by skipping the C
  // runtime's shutdown, and nothing can hang on a lock held by a pool thread.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
