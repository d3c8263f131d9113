// logprobe LOGPATH SECONDS: for SECONDS, round after round, tries what any
// user who can run a program may try on a log of hivetrim: take the log's
// lock as a run takes it (a byte of LOGPATH.lock), open the log for reading
// with each share mode, and take a byte-range lock over the whole log. It
// writes "started", then one line per attempt, "ATTEMPT error CODE" when
// it was refused or "ATTEMPT got it" when not (an open it got stays open to
// the round's end, a lock held), and at the end "rounds N"; exit status 0,
// 2 for a command line it does not take. The kit runs it as a standard user
// beside an elevated run of hivetrim, on Windows.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// hivetrim's lock of the log: this byte of the lock file, exclusive.
constexpr DWORD kLogLockSlot = 0;

void writeLine(const std::string& line) {
  const std::string text = line + "\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Owns a handle that an attempt got.
struct Kept {
  HANDLE handle = INVALID_HANDLE_VALUE;
  Kept() = default;
  explicit Kept(HANDLE opened) : handle(opened) {}
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  Kept(Kept&& other) noexcept : handle(other.handle) { other.handle = INVALID_HANDLE_VALUE; }
  ~Kept() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// Reports an attempt; a handle it got is kept to the round's end.
void report(const std::string& attempt, bool got, DWORD error) {
  writeLine(attempt + (got ? " got it" : " error " + std::to_string(error)));
}

bool lockWhole(HANDLE file, DWORD offset, DWORD length) {
  OVERLAPPED at{};
  at.Offset = offset;
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0, &at) != 0;
}

void tryEverything(const std::wstring& log, std::vector<Kept>& kept) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  {
    const HANDLE lockFile = CreateFileW((log + L".lock").c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lockFile == INVALID_HANDLE_VALUE) {
      report("lock", false, GetLastError());
    } else {
      kept.emplace_back(lockFile);
      const bool held = lockWhole(lockFile, kLogLockSlot, 1);
      report("lock", held, held ? 0 : GetLastError());
    }
  }
  const struct {
    const char* name;
    DWORD share;
  } modes[] = {{"read share=none", 0},
               {"read share=read", FILE_SHARE_READ},
               {"read share=read,write", FILE_SHARE_READ | FILE_SHARE_WRITE},
               {"read share=read,delete", FILE_SHARE_READ | FILE_SHARE_DELETE},
               {"read share=read,write,delete", kShareAll}};
  for (const auto& mode : modes) {
    const HANDLE file =
        CreateFileW(log.c_str(), GENERIC_READ, mode.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    report(mode.name, file != INVALID_HANDLE_VALUE, error);
    if (file != INVALID_HANDLE_VALUE) kept.emplace_back(file);
  }
  const HANDLE file =
      CreateFileW(log.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    report("byte-range lock", false, GetLastError());
    return;
  }
  kept.emplace_back(file);
  // Past the end is no error: the whole of what the log may grow to.
  const bool locked = lockWhole(file, 0, MAXDWORD);
  report("byte-range lock", locked, locked ? 0 : GetLastError());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t* end = nullptr;
  const unsigned long seconds = argc == 3 ? std::wcstoul(argv[2], &end, 10) : 0;
  if (argc != 3 || end == argv[2] || *end != L'\0' || seconds == 0 || seconds > 3600) {
    writeLine("usage: logprobe LOGPATH SECONDS");
    return 2;
  }
  const std::wstring log = argv[1];
  writeLine("started");
  const ULONGLONG until = GetTickCount64() + seconds * 1000ULL;
  unsigned long rounds = 0;
  while (GetTickCount64() < until) {
    std::vector<Kept> kept;
    tryEverything(log, kept);
    ++rounds;
    Sleep(50);
  }
  writeLine("rounds " + std::to_string(rounds));
  return 0;
}
