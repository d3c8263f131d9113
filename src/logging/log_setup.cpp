#include "logging/log_setup.h"

#include "logging/file_sink.h"
#include "logging/layouts.h"
#include "logging/log_file_path.h"

namespace logging {

void setUpLogging(BaseLogger& baseLogger, platform::ProcessEnv& env, platform::Console& console,
                  const LogWriterFactory& makeWriter) {
  const std::string path = logFilePath(env);
  auto plainLayout = std::make_unique<PlainLayout>(console);
  std::unique_ptr<LogWriter> writer = makeWriter(path);
  auto fileSink = std::make_unique<FileSink>(std::move(plainLayout), std::move(writer));
  baseLogger.setConsoleLayout(std::make_unique<ColouredLayout>(console));
  baseLogger.addSink(std::move(fileSink), FileSink::kUpTo);
}

}  // namespace logging
