// The one-time set-up that gives the base logger its two sinks: the log
// file, then the coloured console.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "logging/log_writer.h"
#include "logging/logger.h"
#include "platform/console.h"
#include "platform/process_env.h"

namespace logging {

// Makes the writer of the log file at `path`; never null. The writer must
// not open anything before its first write.
using LogWriterFactory = std::function<std::unique_ptr<LogWriter>(const std::string& path)>;

// Computes the log file's path, makes the file sink with its writer, makes
// the coloured layout the console layout and adds the file sink for the
// levels panic to info. Logs nothing. The base logger keeps the sink, and
// with it the writer, for as long as it lives.
void setUpLogging(BaseLogger& baseLogger, platform::ProcessEnv& env, platform::Console& console,
                  const LogWriterFactory& makeWriter);

}  // namespace logging
