// logwriter LOGPATH RECORDS NAME: writes RECORDS records, the lines
// "NAME record 1" to "NAME record RECORDS", to the log at LOGPATH through the
// log file writer that hivetrim.exe uses (its locks, its rotation, its
// choice of who may open the files), then prints "wrote N" on standard output
// with the count written without an error, and exits 0; 2 for a command line
// it does not take. For the tests that need a run on a path that hivetrim.exe
// cannot be given, such as a share's name under Wine, whose
// GetModuleFileNameW reports an exe started from a share as "UNC\...".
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
  const std::optional<DWORD> records =
      arguments.size() == 4 ? helper::wholeNumberIn(arguments[2], 1'000'000) : std::nullopt;
  if (!records || arguments[1].empty() || arguments[3].empty()) {
    helper::writeLine(STD_ERROR_HANDLE, "usage: logwriter LOGPATH RECORDS NAME");
    return 2;
  }
  platform::Win32FileSystem fileSystem;
  platform::Win32Clock clock;
  int written = 0;
  {
    logging::RotatingLogFile writer(arguments[1], fileSystem, clock);
    for (DWORD i = 1; i <= *records; ++i) {
      if (!writer.write(arguments[3] + " record " + std::to_string(i) + "\n").error) ++written;
    }
  }
  helper::writeLine(STD_OUTPUT_HANDLE, "wrote " + std::to_string(written));
  return 0;
}
