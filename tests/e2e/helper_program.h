// What the helper programs beside the tests (holdlock, holdfile, logwriter)
// share: a line on one of their standard streams, and a whole number from
// their command line. Windows only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace helper {

// Bytes as they are, with a line feed and no carriage return, unbuffered.
inline void writeLine(DWORD stream, std::string_view text) {
  const std::string line = std::string(text) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// A number of decimal digits only, up to `most`.
inline std::optional<DWORD> wholeNumberIn(const std::string& text, DWORD most) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  DWORD number = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + static_cast<DWORD>(digit - '0');
  }
  if (number > most) return std::nullopt;
  return number;
}

// Whole seconds, up to a day.
inline std::optional<DWORD> secondsIn(const std::string& text) { return wholeNumberIn(text, 24 * 60 * 60); }

}  // namespace helper
