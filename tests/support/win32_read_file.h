// Reads a whole file through the Win32 API, for the Windows tests and the e2e
// harness. Windows only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace support {

// The file's bytes; nullopt when it cannot be opened. Shares the file with
// any writer, also one that may rename or delete it.
inline std::optional<std::string> readFile(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) content.append(buffer, read);
  CloseHandle(file);
  return content;
}

}  // namespace support
