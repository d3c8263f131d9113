// hivetrim.exe: the real platform services, handed to the run flow.
#include "logging/log_writer.h"
#include "platform/registry.h"
#include "platform/win32.h"
#include "run_flow.h"

namespace {

// Writes nothing.
class DiscardingLogWriter final : public logging::LogWriter {
 public:
  logging::WriteOutcome write(std::string_view) override { return {0, std::string("the log file is not written")}; }
};

}  // namespace

int main() {
  static platform::Win32ProcessEnv env;
  static platform::Win32Console console;
  static platform::Win32Clock clock;
  static platform::Win32RegistryApi registryApi;
  static platform::Registry registry(registryApi);
  // Process-wide, and never destroyed: a worker or the log file's retention
  // task may still use it while the process ends.
  static auto* baseLogger = new logging::BaseLogger(console, clock, [](int status) { env.exitProcess(status); });

  app::RunServices services{env, console, registry, *baseLogger,
                            // replaced by the rotating log file
                            [](const std::string&) { return std::make_unique<DiscardingLogWriter>(); }};
  env.exitProcess(app::runProgram(services));
}
