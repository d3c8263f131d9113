// What the tests of the program's logic share: the platform's fakes wired
// into a base logger, the whole program on fakes, a runner that runs each
// deletion worker at once, and the exit status of code that may end the process; with
// the value names and line splitters of test_text.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_event_log.h"
#include "fake_file_system.h"
#include "fake_platform.h"
#include "fake_policy_store.h"
#include "fake_registry.h"
#include "hivetrim/thread_pool.h"
#include "log_recorder.h"
#include "logging/logger.h"
#include "platform/registry.h"
#include "run_flow.h"
#include "test_text.h"  // numberedName(s), linesWithFeeds, linesWithoutFeeds

namespace support {

// The status `body` ended the process with (through FakeProcessEnv), or
// nothing when it returned.
template <class Body>
std::optional<int> exitStatusOf(Body&& body) {
  try {
    std::forward<Body>(body)();
    return std::nullopt;
  } catch (const fakes::ProcessExit& exit) {
    return exit.status;
  }
}

// Starts threads until `allowed` of them exist, then refuses like a system at
// its thread limit, counting each refusal in `refusals` when given.
hivetrim::ThreadPool::ThreadStarter threadStarterRefusingAfter(std::size_t allowed,
                                                               std::atomic<int>* refusals = nullptr);

// Runs each task at once on the caller's thread: the deletion workers show
// exactly, and the k-th registry call is the same call in every run. Given
// the fake registry, it notes how many deletions each task made.
class InlineRunner final : public hivetrim::TaskRunner {
 public:
  explicit InlineRunner(const fakes::FakeRegistry* registry = nullptr) : registry_(registry) {}
  void submit(std::function<void()> task) override;

  std::vector<std::uint64_t> deletionsPerTask;

 private:
  const fakes::FakeRegistry* registry_;
};

// A base logger over the fake console, clock and environment, with a sink
// that records every record it lets through, and the handle the program logs
// through; a fatal record throws fakes::ProcessExit. The fake file system is
// for a log file: it outlives whatever sinks the logger is given, and a test
// may keep it past this object (handlesOpenOnceGone).
struct FakeLogging {
  explicit FakeLogging(logging::Level threshold = logging::Level::info) : base(clock, env, threshold) {
    base.addSink(recorder, threshold);
  }
  virtual ~FakeLogging() = default;
  FakeLogging(const FakeLogging&) = delete;
  FakeLogging& operator=(const FakeLogging&) = delete;

  std::vector<std::string> messagesAt(logging::Level level) const { return recorder.messagesAt(level); }
  // The one fatal message, if there was one (more than one fails the test).
  std::optional<std::string> onlyFatal() const;

  fakes::FakeConsole console;
  fakes::FakeClock clock;
  fakes::FakeProcessEnv env;
  std::shared_ptr<fakes::FakeFileSystem> sharedFileSystem = std::make_shared<fakes::FakeFileSystem>();
  fakes::FakeFileSystem& fileSystem = *sharedFileSystem;
  fakes::RecordingSink recorder;
  logging::BaseLogger base;
  logging::Logger runLogger = base.deriveLogger({{"event", "main"}});
};

// How many handles of its file system `logging` leaves open once it is gone,
// with its base logger and the log file that a sink of it kept: none, when
// each one had an owner that closed it. A fatal record's exit
// (fakes::ProcessExit) has unwound by then, so a fatal run is judged alike.
std::size_t handlesOpenOnceGone(std::unique_ptr<FakeLogging> logging);

// The whole program on fakes: the registry's key and the logging above, with
// the executable at C:\tools\hivetrim.exe. Its records reach the recorder
// first, then the log file, then the console.
struct FakeProgram : FakeLogging {
  // The status the run returned or ended the process with.
  int run();

  // The log file beside the executable, if there is one.
  std::optional<std::string> logFile() const { return fileSystem.contents(kLogFile); }
  std::vector<std::string> logLines() const { return linesWithFeeds(logFile().value_or("")); }

  static constexpr const char* kLogFile = "C:\\tools\\hivetrim.log";

  fakes::FakeRegistry fake;
  platform::Registry registry{fake};
  fakes::FakeEventLog eventLog;
  fakes::FakePolicyStore policy;  // no key unless a test makes one
};

}  // namespace support
