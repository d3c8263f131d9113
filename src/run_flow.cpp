#include "run_flow.h"

#include <span>
#include <string>
#include <vector>

#include "flags/option_set.h"
#include "hivetrim/hivetrim.h"
#include "hivetrim/trim_options.h"

namespace app {
namespace {

// Element 0 of the argument vector. A command line of only blanks and tabs
// gives no element at all; the executable's path then stands in for it.
std::string programName(const std::vector<std::string>& arguments, platform::ProcessEnv& env) {
  if (!arguments.empty()) return arguments.front();
  return env.executablePath().value_or("hivetrim.exe");
}

}  // namespace

int runProgram(RunServices& services) {
  const std::vector<std::string> arguments = services.env.arguments();
  flags::OptionSet options(programName(arguments, services.env), services.console,
                           [&env = services.env](int status) { env.exitProcess(status); });

  hivetrim::TrimSettings settings;
  hivetrim::registerTrimOptions(options, settings);

  // Logging set-up: the sinks are attached to baseLogger here, before the
  // first record and after the options are registered.
  logging::setUpLogging(services.baseLogger, services.env, services.console, services.makeLogWriter);

  logging::Logger runLogger = services.baseLogger.deriveLogger({{"event", "main"}});
  services.console.writeOutput(kBanner);

  const bool& cleanup = options.registerBool("cleanup", true, "command to start cleaning up");
  options.parse(arguments.empty() ? std::span<const std::string>() : std::span(arguments).subspan(1));

  if (cleanup) {
    if (const std::optional<std::string> problem = hivetrim::trimSettingsProblem(settings)) options.fail(*problem);
    runLogger.logAt(logging::Level::debug, "Startting cleanup process...");
    hivetrim::WorkerPool pool(hivetrim::WorkerPool::defaultThreadCount(), hivetrim::WorkerPool::kDefaultQueueCapacity);
    hivetrim::ClearValues(runLogger, settings, services.registry, pool);
  }
  hivetrim::GetKeys(runLogger, services.registry);
  return 0;
}

}  // namespace app
