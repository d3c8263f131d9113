// The Windows path rules, as pure text functions that behave the same on
// every host: volume names (drives and UNC shares), either separator,
// cleaning "." and "..", the directory part and joining.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// '\' or '/'.
bool isWindowsSeparator(char c);

// The length of the volume name at the start of `path`: a drive ("C:") or a
// UNC share ("\\host\share", or "\\host" alone); 0 when there is none.
// Either separator counts.
std::size_t windowsVolumeNameLength(std::string_view path);

// Where a path's files lie, by the path's form alone.
struct WindowsVolume {
  // On a share: "\\server\share\..." or "\\?\UNC\server\share\...".
  bool share = false;
  // Otherwise the root of the drive, as GetDriveTypeW takes it: "C:\" for
  // "C:\x", "C:x", "\\?\C:\x" and "\\.\C:\x"; "\\?\Volume{...}\" for a
  // volume's name; "" for the current directory's drive ("x", "\x").
  std::string root;

  friend bool operator==(const WindowsVolume&, const WindowsVolume&) = default;
};
WindowsVolume windowsVolumeOf(std::string_view path);

// The shortest equivalent path: "/" becomes "\", repeated separators
// collapse, "." and ".." elements are resolved, a trailing separator is
// dropped except at the root. The empty text gives ".".
std::string cleanWindowsPath(std::string_view path);

// Everything up to the last separator, cleaned, behind the volume name.
// "C:\tools\hivetrim.exe" gives "C:\tools"; a name without a directory
// gives ".".
std::string windowsDirectory(std::string_view path);

// `directory` and `name` joined with "\" and cleaned. No separator is added
// after a bare drive ("C:" + "x" is "C:x") or after one already there.
std::string joinWindowsPath(std::string_view directory, std::string_view name);

// Where the last element of `path` starts, as written: after its last
// separator, else after a drive ("C:x"), else 0.
std::size_t windowsNameStart(std::string_view path);

// The parts of a path as it is written, neither cleaned nor turned to "\",
// so that names made from them keep the path's own spelling:

// Everything before the last element, without the separator in front of
// it, except at a root ("\", "/", "C:\"). "C:x" gives "C:", a bare name ".".
std::string windowsDirectoryAsWritten(std::string_view path);

// `name` after `directory` with `separator` between them, where
// joinWindowsPath would put one.
std::string joinWindowsPathAsWritten(std::string_view directory, std::string_view name, char separator = '\\');

}  // namespace text
