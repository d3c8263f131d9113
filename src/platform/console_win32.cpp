#include <windows.h>

#include <string>

#include "platform/win32.h"

namespace platform {
namespace {

HANDLE standardError() { return GetStdHandle(STD_ERROR_HANDLE); }

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// UTF-8 to UTF-16 for the console; invalid bytes become U+FFFD.
std::wstring toWide(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  return wide;
}

}  // namespace

void Win32Console::writeOutput(std::string_view bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

base::Result<void, std::string> Win32Console::writeError(std::string_view bytes) {
  const HANDLE handle = standardError();
  DWORD written = 0;
  BOOL succeeded;
  DWORD error = ERROR_SUCCESS;
  std::size_t expected;
  if (isConsole(handle)) {
    const std::wstring wide = toWide(bytes);
    expected = wide.size();
    succeeded = WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    // Read before `wide` is freed: the heap may change the last error.
    if (!succeeded) error = GetLastError();
  } else {
    expected = bytes.size();
    succeeded = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    if (!succeeded) error = GetLastError();
  }
  if (!succeeded) return "write /dev/stderr: " + messages_.messageFor(error);
  if (written != expected) return std::string("short write");
  return {};
}

void Win32Console::enableVirtualTerminalOnError() {
  const HANDLE handle = standardError();
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return;
  SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace platform
