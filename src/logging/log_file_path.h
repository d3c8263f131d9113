// Where the log file goes.
#pragma once

#include <string>
#include <string_view>

#include "platform/process_env.h"

namespace logging {

inline constexpr std::string_view kLogFileName = "hivetrim.log";

// hivetrim.log beside the executable; when the executable's path cannot be
// read, beside the directory that the environment variable temp names.
std::string logFilePath(platform::ProcessEnv& env);

}  // namespace logging
