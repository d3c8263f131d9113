// regtool.exe: seeds and inspects the Notifications key for the demo and the
// benchmarks.
//   regtool seed N     the key emptied, then N values named like the real ones
//   regtool count      prints the number of values
//   regtool remove     deletes the key
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "e2e_harness.h"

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
    if (command == L"remove" && argc == 2) {
      e2e::notifications::remove();
      return 0;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "regtool: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "usage: regtool seed N | count | remove\n");
  return 2;
}
