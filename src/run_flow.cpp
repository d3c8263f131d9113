#include "run_flow.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flags/option_set.h"
#include "hivetrim/hivetrim.h"
#include "hivetrim/options.h"
#include "hivetrim/policy_settings.h"
#include "logging/log_setup.h"
#include "run_events.h"

namespace app {
namespace {

// The one field of the run's own records.
const logging::Fields kRunFields{{"event", "main"}};

// Element 0 of the argument vector. A command line of only blanks and tabs
// gives no element at all; the executable's path then stands in for it.
std::string programName(const std::vector<std::string>& arguments, platform::ProcessEnv& env) {
  if (!arguments.empty()) return arguments.front();
  return env.executablePath().value_or("hivetrim.exe");
}

// What a failure that escaped the steps below says in its fatal record.
std::string failureText(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "not enough memory";
  return error.what();
}

int runSteps(RunServices& services) {
  const std::vector<std::string> arguments = services.env.arguments();
  flags::OptionSet options(programName(arguments, services.env), services.console, services.env);

  hivetrim::Settings settings;
  hivetrim::registerOptions(options, settings);

  // Logging set-up: the sinks are attached to baseLogger here, before the
  // first record and after the options are registered.
  logging::setUpLogging(services.baseLogger, services.env, services.console, services.fileSystem, services.clock);
  // A fatal record ends the process inside the logger, right after its
  // sinks: a sink of its own, last, is where its event can be reported.
  services.baseLogger.addSink(std::make_unique<FatalRecordEventSink>(services.eventLog), FatalRecordEventSink::kUpTo);

  logging::Logger runLogger = services.baseLogger.deriveLogger(kRunFields);
  services.console.writeOutput(kBanner);

  options.parse(arguments.empty() ? std::span<const std::string>() : std::span(arguments).subspan(1));
  const auto fromPolicy = hivetrim::readPolicySettings(services.policy, options, settings);
  if (!fromPolicy) runLogger.logFatal("%s", fromPolicy.error());
  if (settings.cleanup) hivetrim::refuseUnusableSettings(settings, *fromPolicy, options, runLogger);
  if (!fromPolicy->empty()) {
    services.baseLogger.deriveLogger(hivetrim::withPolicySettings(kRunFields, *fromPolicy, settings))
        .logAt(logging::Level::info, "settings from policy");
  }

  std::optional<std::int64_t> countBefore;  // set by a trim
  if (settings.cleanup) {
    // Kept on purpose: "Startting" is the tool's published text, misspelling
    // and all (a debug record, which the info threshold drops).
    runLogger.logAt(logging::Level::debug, "Startting cleanup process...");
    hivetrim::ThreadPool pool(hivetrim::ThreadPool::defaultThreadCount(), hivetrim::ThreadPool::kDefaultQueueCapacity);
    countBefore = hivetrim::ClearValues(runLogger, settings.trim, services.registry, pool);
  }
  const std::int64_t finalCount = hivetrim::GetKeys(runLogger, services.registry);
  if (countBefore) {
    reportTrimFinished(services.eventLog, *countBefore, finalCount);
  } else {
    reportCountFinished(services.eventLog, finalCount);
  }
  return 0;
}

}  // namespace

int runProgram(RunServices& services) {
  try {
    return runSteps(services);
  } catch (const std::exception& error) {
    // A resource the run cannot do without is gone: the run ends as after
    // any other failure, with a fatal record and status 1.
    try {
      services.baseLogger.deriveLogger(kRunFields).logFatal("hivetrim can't go on: %s", failureText(error));
    } catch (const std::exception&) {
      return 1;  // not even the record could be made
    }
  }
}

}  // namespace app
