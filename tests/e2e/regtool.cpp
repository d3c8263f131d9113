// regtool.exe: seeds and inspects the Notifications key for the demo and the
// benchmarks.
//   regtool seed N     the key emptied, then N values named like the real ones
//   regtool count      prints the number of values
//   regtool names      prints every value name, in enumeration order
//   regtool add FIRST RATE SECONDS
//                      adds values numbered from FIRST at RATE a second, for
//                      SECONDS (0: until killed): a program writing to the key
//   regtool remove     deletes the key
//   regtool policy NAME NUMBER...
//                      sets each NAME in the policy key to the REG_DWORD NUMBER
//   regtool policy-remove
//                      deletes the policy key
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>

#include "e2e_harness.h"

namespace {

// Each value goes in at its own moment on a fixed schedule, so a slow call
// does not lower the rate, and the count never runs ahead of the clock.
void addAtRate(std::uint64_t first, double rate, double seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (std::uint64_t i = 0;; ++i) {
    const double due = static_cast<double>(i) / rate;
    if (seconds > 0 && due >= seconds) return;
    std::this_thread::sleep_until(start +
                                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due)));
    e2e::notifications::addValue(support::numberedName<wchar_t>(first + i));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  try {
    if (command == L"seed" && argc == 3) {
      e2e::notifications::reset();
      e2e::notifications::seed(std::wcstoull(argv[2], nullptr, 10));
      return 0;
    }
    if (command == L"count" && argc == 2) {
      _setmode(_fileno(stdout), _O_BINARY);  // a bare line feed, for shell scripts
      std::printf("%zu\n", e2e::notifications::count());
      return 0;
    }
    if (command == L"names" && argc == 2) {
      _setmode(_fileno(stdout), _O_BINARY);
      for (const std::wstring& name : e2e::notifications::names())
        std::printf("%s\n", platform::fromWide(name).c_str());
      return 0;
    }
    if (command == L"add" && argc == 5) {
      const double rate = std::wcstod(argv[3], nullptr);
      if (rate > 0) {
        addAtRate(std::wcstoull(argv[2], nullptr, 10), rate, std::wcstod(argv[4], nullptr));
        return 0;
      }
    }
    if (command == L"remove" && argc == 2) {
      e2e::notifications::remove();
      return 0;
    }
    if (command == L"policy" && argc >= 4 && argc % 2 == 0) {
      for (int i = 2; i < argc; i += 2) {
        e2e::policy::setDword(argv[i], static_cast<DWORD>(std::wcstoul(argv[i + 1], nullptr, 10)));
      }
      return 0;
    }
    if (command == L"policy-remove" && argc == 2) {
      e2e::policy::remove();
      return 0;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "regtool: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: regtool seed N | count | names | add FIRST RATE SECONDS | remove | policy NAME NUMBER... | "
               "policy-remove\n");
  return 2;
}
