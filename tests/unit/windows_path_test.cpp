#include <gtest/gtest.h>

#include "text/windows_path.h"

namespace {

TEST(WindowsPath, Clean) {
  struct Case {
    const char* path;
    const char* cleaned;
  };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"a", "a"},
      {"a/b\\c", "a\\b\\c"},
      {"a\\\\b//c\\", "a\\b\\c"},
      {"a\\.\\b\\.", "a\\b"},
      {"a\\b\\..\\c", "a\\c"},
      {"a\\..", "."},
      {"..\\a\\..\\..\\b", "..\\..\\b"},
      {"\\", "\\"},
      {"//", "\\"},
      {"\\..\\a", "\\a"},  // nothing above the root
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:\\tools\\", "C:\\tools"},
      {"C:tools\\..", "C:."},
      {"C:..\\x", "C:..\\x"},
      {"c:\\a\\..\\..\\b", "c:\\b"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\host\\share\\", "\\\\host\\share\\"},
      {"//host/share/dir/../f", "\\\\host\\share\\f"},
      {"\\\\host\\share\\..\\..", "\\\\host\\share\\"},
      {"\\\\host", "\\\\host"},
      {"\\\\host\\", "\\\\host\\"},
      {"\\\\\\a", "\\a"},            // three separators: no host, so a rooted path
      {"x\\..\\c:\\d", ".\\c:\\d"},  // stays relative instead of turning into a drive
  };
  for (const Case& c : cases) EXPECT_EQ(text::cleanWindowsPath(c.path), c.cleaned) << c.path;
}

TEST(WindowsPath, Directory) {
  struct Case {
    const char* path;
    const char* directory;
  };
  const Case cases[] = {
      {"C:\\tools\\hivetrim.exe", "C:\\tools"},
      {"C:\\hivetrim.exe", "C:\\"},
      {"C:/tools//bin/./hivetrim.exe", "C:\\tools\\bin"},
      {"C:\\Users\\u\\AppData\\Local\\Temp", "C:\\Users\\u\\AppData\\Local"},
      {"C:\\Temp\\", "C:\\Temp"},
      {"C:hivetrim.exe", "C:."},
      {"C:", "C:."},
      {"hivetrim.exe", "."},
      {"", "."},
      {"bin\\hivetrim.exe", "bin"},
      {"..\\hivetrim.exe", ".."},
      {"\\hivetrim.exe", "\\"},
      {"\\\\server\\share\\tools\\hivetrim.exe", "\\\\server\\share\\tools"},
      {"\\\\server\\share\\hivetrim.exe", "\\\\server\\share\\"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"C:\\\\server\\share\\x.exe", "C:\\server\\share"},  // a doubled separator is no UNC name here
  };
  for (const Case& c : cases) EXPECT_EQ(text::windowsDirectory(c.path), c.directory) << c.path;
}

TEST(WindowsPath, Join) {
  struct Case {
    const char* directory;
    const char* name;
    const char* joined;
  };
  const Case cases[] = {
      {"C:\\tools", "hivetrim.log", "C:\\tools\\hivetrim.log"},
      {"C:\\", "hivetrim.log", "C:\\hivetrim.log"},
      {".", "hivetrim.log", "hivetrim.log"},
      {"C:.", "hivetrim.log", "C:hivetrim.log"},
      {"C:", "hivetrim.log", "C:hivetrim.log"},
      {"..", "hivetrim.log", "..\\hivetrim.log"},
      {"\\\\server\\share\\", "hivetrim.log", "\\\\server\\share\\hivetrim.log"},
      {"\\\\server\\share", "hivetrim.log", "\\\\server\\share\\hivetrim.log"},
      {"", "hivetrim.log", "hivetrim.log"},
      {"C:\\tools", "", "C:\\tools"},
      {"\\", "hivetrim.log", "\\hivetrim.log"},  // the root of the current drive, not a network name
      {"/", "hivetrim.log", "\\hivetrim.log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::joinWindowsPath(c.directory, c.name), c.joined) << c.directory << " + " << c.name;
  }
}

// The spelling of the path is kept, so that names made beside a log file
// read like its own path.
TEST(WindowsPath, AsWritten) {
  struct Case {
    const char* path;
    const char* directory;
    const char* joined;  // "x" in that directory, with '\\'
  };
  const Case cases[] = {
      {"C:\\tools\\hivetrim.log", "C:\\tools", "C:\\tools\\x"},
      {"C:/tools//hivetrim.log", "C:/tools/", "C:/tools/x"},
      {"logs/./sub\\hivetrim.log", "logs/./sub", "logs/./sub\\x"},
      {"hivetrim.log", ".", ".\\x"},
      {"C:hivetrim.log", "C:", "C:x"},
      {"C:\\hivetrim.log", "C:\\", "C:\\x"},
      {"/hivetrim.log", "/", "/x"},
      {"\\\\server\\share\\hivetrim.log", "\\\\server\\share", "\\\\server\\share\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::windowsDirectoryAsWritten(c.path), c.directory) << c.path;
    EXPECT_EQ(text::joinWindowsPathAsWritten(text::windowsDirectoryAsWritten(c.path), "x"), c.joined) << c.path;
  }
  EXPECT_EQ(text::joinWindowsPathAsWritten("/var/log", "x", '/'), "/var/log/x");
  EXPECT_EQ(text::joinWindowsPathAsWritten("", "x"), "x");
}

}  // namespace
