// holdlock LOGPATH SECONDS: takes the lock of the log at LOGPATH as a run of
// hivetrim takes it (through the same code), writes "held" and a line feed
// on standard output once it has it, holds it for SECONDS, lets go and exits
// 0. Exits 1, with the reason on standard error, when the lock could not be
// had within a run's wait; 2 for a command line it does not take. For tests,
// under Wine and on Windows, that need a holder of the log's lock in a
// process of its own.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "logging/rotating_log_file.h"
#include "platform/win32.h"

namespace {

// Bytes as they are, with a line feed and no carriage return, unbuffered.
void writeLine(DWORD stream, std::string_view text) {
  const std::string line = std::string(text) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Whole seconds, up to a day.
std::optional<DWORD> secondsIn(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  DWORD seconds = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    seconds = seconds * 10 + static_cast<DWORD>(digit - '0');
  }
  if (seconds > 24 * 60 * 60) return std::nullopt;
  return seconds;
}

}  // namespace

int main() {
  platform::Win32ProcessEnv environment;
  const std::vector<std::string> arguments = environment.arguments();
  const std::optional<DWORD> seconds = arguments.size() == 3 ? secondsIn(arguments[2]) : std::nullopt;
  if (!seconds || arguments[1].empty()) {
    writeLine(STD_ERROR_HANDLE, "usage: holdlock LOGPATH SECONDS");
    return 2;
  }
  platform::Win32FileSystem fileSystem;
  const platform::FileResult<platform::FileLock> lock = logging::RotatingLogFile::lockLog(
      fileSystem, arguments[1], logging::RotatingLogFile::kSharedLockWaitMilliseconds);
  if (!lock) {
    writeLine(STD_ERROR_HANDLE, "holdlock: the log's lock cannot be had: " + lock.error().text);
    return 1;
  }
  writeLine(STD_OUTPUT_HANDLE, "held");
  Sleep(*seconds * 1000);
  fileSystem.unlockFile(lock.value());
  return 0;
}
