#include "text/windows_path.h"

#include <algorithm>
#include <vector>

namespace text {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool startsWithDrive(std::string_view path) { return path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':'; }

std::size_t nextSeparator(std::string_view path, std::size_t from) {
  while (from < path.size() && !isWindowsSeparator(path[from])) ++from;
  return from;
}

// Cleans what follows a volume name. Without a volume, a first element that
// reads as a drive ("x\..\c:" gives "c:") gets ".\" in front so that it stays
// relative.
std::string cleanPathPart(std::string_view rest, bool behindVolume) {
  const bool rooted = !rest.empty() && isWindowsSeparator(rest.front());
  std::vector<std::string_view> elements;
  for (std::size_t start = 0; start <= rest.size();) {
    const std::size_t end = nextSeparator(rest, start);
    const std::string_view element = rest.substr(start, end - start);
    if (element.empty() || element == ".") {
      // nothing: repeated separators and the current directory
    } else if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);  // above a relative start; at the root ".." stays at the root
      }
    } else {
      elements.push_back(element);
    }
    start = end + 1;
  }
  std::string cleaned = rooted ? "\\" : "";
  if (!rooted && !behindVolume && !elements.empty() && startsWithDrive(elements.front())) cleaned = ".\\";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) cleaned += '\\';
    cleaned += elements[i];
  }
  return cleaned;
}

std::string withBackslashes(std::string_view path) {
  std::string converted(path);
  std::replace(converted.begin(), converted.end(), '/', '\\');
  return converted;
}

}  // namespace

bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t windowsVolumeNameLength(std::string_view path) {
  if (startsWithDrive(path)) return 2;
  if (path.size() < 3 || !isWindowsSeparator(path[0]) || !isWindowsSeparator(path[1]) || isWindowsSeparator(path[2]))
    return 0;
  const std::size_t hostEnd = nextSeparator(path, 2);
  if (hostEnd + 1 >= path.size() || isWindowsSeparator(path[hostEnd + 1])) return hostEnd;  // no share
  return nextSeparator(path, hostEnd + 1);
}

WindowsVolume windowsVolumeOf(std::string_view path) {
  const bool doubleSeparator = path.size() >= 2 && isWindowsSeparator(path[0]) && isWindowsSeparator(path[1]);
  // "\\?\" and "\\.\" name what follows them without the path rules.
  if (doubleSeparator && path.size() >= 4 && (path[2] == '?' || path[2] == '.') && isWindowsSeparator(path[3])) {
    const std::string_view rest = path.substr(4);
    const bool unc = rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
                     (rest[2] == 'C' || rest[2] == 'c') && isWindowsSeparator(rest[3]);
    if (unc) return {true, ""};
    if (startsWithDrive(rest)) return {false, std::string(rest.substr(0, 2)) + "\\"};
    return {false, std::string("\\\\") + path[2] + "\\" + std::string(rest.substr(0, nextSeparator(rest, 0))) + "\\"};
  }
  if (startsWithDrive(path)) return {false, std::string(path.substr(0, 2)) + "\\"};
  if (windowsVolumeNameLength(path) > 0) return {true, ""};
  return {false, ""};
}

std::string cleanWindowsPath(std::string_view path) {
  const std::string converted = withBackslashes(path);
  const std::size_t volumeLength = windowsVolumeNameLength(converted);
  const std::string_view volume = std::string_view(converted).substr(0, volumeLength);
  const std::string rest = cleanPathPart(std::string_view(converted).substr(volumeLength), volumeLength > 0);
  if (!rest.empty()) return std::string(volume) + rest;
  if (volumeLength > 2) return std::string(volume);  // a UNC share stands for its root
  return std::string(volume) + ".";
}

std::string windowsDirectory(std::string_view path) {
  const std::string converted = withBackslashes(path);
  const std::size_t volumeLength = windowsVolumeNameLength(converted);
  const std::size_t lastSeparator = converted.find_last_of('\\');
  const std::size_t restEnd =
      lastSeparator == std::string::npos || lastSeparator < volumeLength ? volumeLength : lastSeparator + 1;
  const std::string_view volume = std::string_view(converted).substr(0, volumeLength);
  const std::string rest =
      cleanPathPart(std::string_view(converted).substr(volumeLength, restEnd - volumeLength), volumeLength > 0);
  if (!rest.empty()) return std::string(volume) + rest;
  if (volumeLength > 2) return std::string(volume);
  return std::string(volume) + ".";
}

std::string joinWindowsPath(std::string_view directory, std::string_view name) {
  if (directory.empty()) return cleanWindowsPath(name);
  if (name.empty()) return cleanWindowsPath(directory);
  return cleanWindowsPath(joinWindowsPathAsWritten(directory, name));
}

std::size_t windowsNameStart(std::string_view path) {
  const std::size_t lastSeparator = path.find_last_of("\\/");
  if (lastSeparator != std::string_view::npos) return lastSeparator + 1;
  return windowsVolumeNameLength(path) == 2 ? 2 : 0;
}

std::string windowsDirectoryAsWritten(std::string_view path) {
  const std::size_t nameStart = windowsNameStart(path);
  if (nameStart == 0) return ".";
  std::string_view directory = path.substr(0, nameStart);
  // The root keeps its separator: "\" and "C:\" rather than "" and "C:",
  // which mean something else.
  const bool root = nameStart == 1 || (nameStart == 3 && windowsVolumeNameLength(path) == 2);
  if (isWindowsSeparator(directory.back()) && !root) directory.remove_suffix(1);
  return std::string(directory);
}

std::string joinWindowsPathAsWritten(std::string_view directory, std::string_view name, char separator) {
  std::string joined(directory);
  // No separator after a bare drive or after one already there: "C:" + "x"
  // is "C:x", relative to the drive's current directory, and "\" + "x" is
  // "\x" on the current drive, not the network name "\\x".
  const bool bareDrive = directory.size() == 2 && startsWithDrive(directory);
  if (!directory.empty() && !bareDrive && !isWindowsSeparator(directory.back())) joined += separator;
  joined += name;
  return joined;
}

}  // namespace text
