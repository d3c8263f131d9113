// Where the log file goes, and the Windows path rules that place it. The
// rules are pure text functions, so they behave the same on every host.
#pragma once

#include <string>
#include <string_view>

#include "platform/process_env.h"

namespace logging {

inline constexpr std::string_view kLogFileName = "hivetrim.log";

// The length of the volume name at the start of `path`: a drive ("C:") or a
// UNC share ("\\host\share", or "\\host" alone); 0 when there is none.
// Either separator counts.
std::size_t windowsVolumeNameLength(std::string_view path);

// The shortest equivalent path: "/" becomes "\", repeated separators
// collapse, "." and ".." elements are resolved, a trailing separator is
// dropped except at the root. The empty text gives ".".
std::string cleanWindowsPath(std::string_view path);

// Everything up to the last separator, cleaned, behind the volume name.
// "C:\tools\hivetrim.exe" gives "C:\tools"; a name without a directory
// gives ".".
std::string windowsDirectory(std::string_view path);

// `directory` and `name` joined with "\" and cleaned.
std::string joinWindowsPath(std::string_view directory, std::string_view name);

// hivetrim.log beside the executable; when the executable's path cannot be
// read, beside the directory that the environment variable temp names.
std::string logFilePath(platform::ProcessEnv& env);

}  // namespace logging
