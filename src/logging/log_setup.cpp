#include "logging/log_setup.h"

#include <memory>

#include "logging/console_sink.h"
#include "logging/file_sink.h"
#include "logging/layouts.h"
#include "logging/log_file_path.h"

namespace logging {

RotatingLogFile& setUpLogging(BaseLogger& baseLogger, platform::ProcessEnv& env, platform::Console& console,
                              platform::FileSystem& fileSystem, platform::Clock& clock) {
  auto logFile = std::make_unique<RotatingLogFile>(logFilePath(env), fileSystem, clock);
  RotatingLogFile& writer = *logFile;
  // The file first and the console last: a record is in the log file before
  // it shows, and both lines carry the record's one time stamp.
  baseLogger.addSink(std::make_unique<FileSink>(plainLayout(console), std::move(logFile), baseLogger), FileSink::kUpTo);
  baseLogger.addSink(std::make_unique<ConsoleSink>(console, colouredLayout(console)), Level::trace);
  return writer;
}

}  // namespace logging
