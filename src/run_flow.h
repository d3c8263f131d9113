// The program from start-up to exit, on whatever platform services it is
// given: the real ones in main.cpp, fakes in the tests.
#pragma once

#include "logging/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/event_log.h"
#include "platform/file_system.h"
#include "platform/policy_store.h"
#include "platform/process_env.h"
#include "platform/registry.h"
#include "version.h"

namespace app {

inline constexpr const char* kBanner = "hivetrim v" HIVETRIM_VERSION "\n";

struct RunServices {
  platform::ProcessEnv& env;
  platform::Console& console;
  platform::Registry& registry;
  platform::FileSystem& fileSystem;  // where the log file goes
  platform::Clock& clock;
  logging::BaseLogger& baseLogger;  // without sinks: the run's set-up adds them
  platform::EventLog& eventLog;     // the run's one event, at its end
  platform::PolicyStore& policy;    // the fleet's settings, under the command line's
};

// Start-up, banner, command line, the settings from policy, cleaning and
// count, and the event that
// reports the count or the fatal record the run ended with. Returns the exit
// status of a run that ends normally; a bad command line, a help request and
// a fatal record end the process through env.exitProcess instead. A failure
// that escapes the steps (no memory left) ends the run with a fatal record
// too, never with an exception.
int runProgram(RunServices& services);

}  // namespace app
