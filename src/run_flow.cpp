#include "run_flow.h"

#include "hivetrim/hivetrim.h"

namespace app {

int runProgram(RunServices& services) {
  hivetrim::TrimSettings settings;
  bool cleanup = true;

  logging::setUpLogging(services.baseLogger, services.env, services.console, services.makeLogWriter);

  logging::Logger runLogger = services.baseLogger.deriveLogger({{"event", "main"}});
  services.console.writeOutput(kBanner);

  if (cleanup) {
    if (const std::optional<std::string> problem = hivetrim::trimSettingsProblem(settings)) {
      services.console.writeError(*problem + "\n");
      services.env.exitProcess(2);
    }
    runLogger.logAt(logging::Level::debug, "Startting cleanup process...");
    hivetrim::WorkerPool pool(hivetrim::WorkerPool::defaultThreadCount(), hivetrim::WorkerPool::kDefaultQueueCapacity);
    hivetrim::ClearValues(runLogger, settings, services.registry, pool);
  }
  hivetrim::GetKeys(runLogger, services.registry);
  return 0;
}

}  // namespace app
