// Calls GetSystemTimePreciseAsFileTime directly, so that the import library
// binds it at load time: what hivetrim.exe must not do, for the imports
// check to recognise.
#include <windows.h>

int main() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return static_cast<int>(now.dwLowDateTime & 1);
}
