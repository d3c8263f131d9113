// A Windows program that does nothing but start and end. tools/bench runs it
// as it is and built to import CommandLineToArgvW from shell32, to show what
// loading the shell adds to a process's start under Wine.
#include <windows.h>

#ifdef HIVETRIM_IMPORT_SHELL32
#include <shellapi.h>
#endif

int main() {
#ifdef HIVETRIM_IMPORT_SHELL32
  int count = 0;
  LocalFree(CommandLineToArgvW(GetCommandLineW(), &count));
#endif
  return 0;
}
