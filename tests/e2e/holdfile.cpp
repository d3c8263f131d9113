// holdfile PATH SHARING SECONDS [lock]: opens the file at PATH for reading,
// as any account that may read it can, sharing only what SHARING names ("r"
// reading, "w" writing, "d" deletion, in any order, or "-" for nothing),
// and with "lock" takes an exclusive byte-range lock over all of it and past
// its end (LockFileEx needs no more than that read access). Writes "held" and
// a line feed on standard output once it has it, holds it for SECONDS, lets
// go and exits 0. Exits 1 when the open or the lock is refused, with
// "holdfile: refused: error N" (the system's code) on standard error; 2 for
// a command line it does not take. For the tests, under Wine and on Windows,
// that need a reader of the log in a process of its own.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "helper_program.h"
#include "platform/wide_text.h"
#include "platform/win32.h"

namespace {

std::optional<DWORD> sharingIn(const std::string& text) {
  if (text == "-") return 0;
  DWORD sharing = 0;
  for (const char letter : text) {
    const DWORD flag = letter == 'r'   ? FILE_SHARE_READ
                       : letter == 'w' ? FILE_SHARE_WRITE
                       : letter == 'd' ? FILE_SHARE_DELETE
                                       : 0;
    if (flag == 0 || (sharing & flag)) return std::nullopt;
    sharing |= flag;
  }
  if (sharing == 0) return std::nullopt;
  return sharing;
}

int refused(DWORD code) {
  helper::writeLine(STD_ERROR_HANDLE, "holdfile: refused: error " + std::to_string(code));
  return 1;
}

}  // namespace

int main() {
  platform::Win32ProcessEnv environment;
  const std::vector<std::string> arguments = environment.arguments();
  const bool lock = arguments.size() == 5 && arguments[4] == "lock";
  const std::optional<DWORD> sharing = arguments.size() >= 4 ? sharingIn(arguments[2]) : std::nullopt;
  const std::optional<DWORD> seconds = arguments.size() >= 4 ? helper::secondsIn(arguments[3]) : std::nullopt;
  const std::optional<std::wstring> path = arguments.size() >= 2 ? platform::toWide(arguments[1]) : std::nullopt;
  if ((arguments.size() != 4 && !lock) || !sharing || !seconds || !path || path->empty()) {
    helper::writeLine(STD_ERROR_HANDLE, "usage: holdfile PATH SHARING SECONDS [lock]");
    return 2;
  }
  const HANDLE file = CreateFileW(path->c_str(), GENERIC_READ, *sharing, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return refused(GetLastError());
  OVERLAPPED region{};
  if (lock && !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &region)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    return refused(code);
  }
  helper::writeLine(STD_OUTPUT_HANDLE, "held");
  Sleep(*seconds * 1000);
  CloseHandle(file);  // and its lock with it
  return 0;
}
