#include "logging/log_file_path.h"

#include "text/windows_path.h"

namespace logging {

std::string logFilePath(platform::ProcessEnv& env) {
  const std::string base = env.executablePath().value_or(env.environmentVariable("temp"));
  return text::joinWindowsPath(text::windowsDirectory(base), kLogFileName);
}

}  // namespace logging
