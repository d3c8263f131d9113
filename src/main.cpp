// hivetrim.exe: the real platform services, handed to the run flow.
#include <chrono>
#include <memory>

#include "platform/registry.h"
#include "platform/time_bound_event_log.h"
#include "platform/win32.h"
#include "run_events.h"
#include "run_flow.h"

int main() {
  static platform::Win32ProcessEnv env;
  static platform::Win32Console console;
  static platform::Win32Clock clock;
  static platform::Win32RegistryApi registryApi;
  static platform::Registry registry(registryApi);
  static platform::Win32FileSystem fileSystem;
  static platform::Win32PolicyStore policy;
  // Process-wide, and never destroyed: a deletion worker or the log file's
  // retention task may still use it, and the log file it keeps, while the process ends.
  static auto* baseLogger = new logging::BaseLogger(clock, env);

  // A working local event log service answers in milliseconds; past a few
  // seconds it is hung or busy, and the run ends without its event.
  static platform::TimeBoundEventLog eventLog(std::make_shared<platform::Win32EventLog>(app::kEventSource),
                                              std::chrono::seconds(3));

  app::RunServices services{env, console, registry, fileSystem, clock, *baseLogger, eventLog, policy};
  env.exitProcess(app::runProgram(services));
}
