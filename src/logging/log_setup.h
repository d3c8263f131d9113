// The one-time set-up that gives the base logger its two sinks: the log
// file, then the coloured console.
#pragma once

#include "logging/logger.h"
#include "logging/rotating_log_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/process_env.h"

namespace logging {

// Computes the log file's path, adds the file sink (plain layout, rotating
// log file) for the levels panic to info and then the console sink (coloured
// layout) for every level. Opens nothing and logs nothing. The base logger
// keeps both sinks for as long as it lives; the log file's writer is
// returned so that tests can wait for its retention passes.
RotatingLogFile& setUpLogging(BaseLogger& baseLogger, platform::ProcessEnv& env, platform::Console& console,
                              platform::FileSystem& fileSystem, platform::Clock& clock);

}  // namespace logging
