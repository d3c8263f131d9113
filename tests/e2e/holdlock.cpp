// holdlock LOGPATH SECONDS: takes the lock of the log at LOGPATH as a run of
// hivetrim takes it (through the same code), writes "held" and a line feed
// on standard output once it has it, holds it for SECONDS, lets go and exits
// 0. Exits 1, with the reason on standard error, when the lock could not be
// had within a run's wait; 2 for a command line it does not take. For tests,
// under Wine and on Windows, that need a holder of the log's lock in a
// process of its own.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "helper_program.h"
#include "logging/rotating_log_file.h"
#include "platform/win32.h"

int main() {
  platform::Win32ProcessEnv environment;
  const std::vector<std::string> arguments = environment.arguments();
  const std::optional<DWORD> seconds = arguments.size() == 3 ? helper::secondsIn(arguments[2]) : std::nullopt;
  if (!seconds || arguments[1].empty()) {
    helper::writeLine(STD_ERROR_HANDLE, "usage: holdlock LOGPATH SECONDS");
    return 2;
  }
  platform::Win32FileSystem fileSystem;
  platform::FileResult<platform::FileHandle> lock = logging::RotatingLogFile::lockLog(
      fileSystem, arguments[1], logging::RotatingLogFile::kSharedLockWaitMilliseconds);
  if (!lock) {
    helper::writeLine(STD_ERROR_HANDLE, "holdlock: the log's lock cannot be had: " + lock.error().text);
    return 1;
  }
  helper::writeLine(STD_OUTPUT_HANDLE, "held");
  Sleep(*seconds * 1000);
  lock.value().reset();
  return 0;
}
