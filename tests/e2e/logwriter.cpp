// logwriter LOGPATH RECORDS NAME: writes RECORDS records, the lines
// "NAME record 1" to "NAME record RECORDS", to the log at LOGPATH through the
// log file writer that hivetrim.exe uses (its locks, its rotation, its
// choice of who may open the files), then prints "wrote N" on standard output
// with the count written without an error, and exits 0; 2 for a command line
// it does not take. For the tests that need a run on a path that hivetrim.exe
// cannot be given, such as a share's name under Wine, whose
// GetModuleFileNameW reports an exe started from a share as "UNC\...".
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/rotating_log_file.h"
#include "platform/win32.h"

namespace {

void writeLine(DWORD stream, std::string_view text) {
  const std::string line = std::string(text) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::optional<int> countIn(const std::string& text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  int count = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    count = count * 10 + (digit - '0');
  }
  return count;
}

}  // namespace

int main() {
  platform::Win32ProcessEnv environment;
  const std::vector<std::string> arguments = environment.arguments();
  const std::optional<int> records = arguments.size() == 4 ? countIn(arguments[2]) : std::nullopt;
  if (!records || arguments[1].empty() || arguments[3].empty()) {
    writeLine(STD_ERROR_HANDLE, "usage: logwriter LOGPATH RECORDS NAME");
    return 2;
  }
  platform::Win32FileSystem fileSystem;
  platform::Win32Clock clock;
  int written = 0;
  {
    logging::RotatingLogFile writer(arguments[1], fileSystem, clock);
    for (int i = 1; i <= *records; ++i) {
      if (!writer.write(arguments[3] + " record " + std::to_string(i) + "\n").error) ++written;
    }
  }
  writeLine(STD_OUTPUT_HANDLE, "wrote " + std::to_string(written));
  return 0;
}
