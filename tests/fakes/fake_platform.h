// Fakes of the console, clock and process environment.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process_env.h"

namespace fakes {

// Thrown where the real program would end: lets a test run the program's
// code up to its exit and look at the status.
struct ProcessExit {
  int status;
};

class FakeConsole final : public platform::Console {
 public:
  void writeOutput(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    output_ += bytes;
    events_.push_back("out:" + std::string(bytes));
  }

  base::Result<void, std::string> writeError(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    ++errorWrites_;
    if (failErrorWrites_) return *failErrorWrites_;
    error_ += bytes;
    events_.push_back("err:" + std::string(bytes));
    return {};
  }

  void enableVirtualTerminalOnError() override {
    std::lock_guard lock(mutex_);
    ++modeSwitches_;
  }

  // Every write to standard error fails with this text from now on.
  void failErrorWrites(std::optional<std::string> errorText) {
    std::lock_guard lock(mutex_);
    failErrorWrites_ = std::move(errorText);
  }

  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  std::string error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }
  // Every write in order, as "out:<bytes>" or "err:<bytes>".
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int errorWrites() const {
    std::lock_guard lock(mutex_);
    return errorWrites_;
  }
  int modeSwitches() const {
    std::lock_guard lock(mutex_);
    return modeSwitches_;
  }

 private:
  mutable std::mutex mutex_;
  std::string output_;
  std::string error_;
  std::vector<std::string> events_;
  std::optional<std::string> failErrorWrites_;
  int errorWrites_ = 0;
  int modeSwitches_ = 0;
};

class FakeClock final : public platform::Clock {
 public:
  // The UTC time it starts at, 2024-03-05T14:07:09.123Z, for the tests that
  // work out names or ages from it.
  static constexpr std::int64_t kUtcMilliseconds = 1709647629123;

  platform::LocalTime localNow() override {
    std::lock_guard lock(mutex_);
    ++localReads_;
    return local_;
  }
  std::int64_t utcNowMilliseconds() override {
    std::lock_guard lock(mutex_);
    return utcMilliseconds_;
  }

  void setLocal(platform::LocalTime local) {
    std::lock_guard lock(mutex_);
    local_ = std::move(local);
  }
  void setUtcMilliseconds(std::int64_t milliseconds) {
    std::lock_guard lock(mutex_);
    utcMilliseconds_ = milliseconds;
  }
  int localReads() const {
    std::lock_guard lock(mutex_);
    return localReads_;
  }

 private:
  mutable std::mutex mutex_;
  platform::LocalTime local_{{2024, 3, 5, 9, 7, 0, 0}, "CET", 60};
  std::int64_t utcMilliseconds_ = kUtcMilliseconds;
  int localReads_ = 0;
};

class FakeProcessEnv final : public platform::ProcessEnv {
 public:
  std::vector<std::string> arguments() override { return arguments_; }
  std::optional<std::string> executablePath() override { return executablePath_; }
  std::string environmentVariable(const std::string& name) override {
    const auto found = environment_.find(name);
    return found == environment_.end() ? std::string() : found->second;
  }
  std::vector<std::string> arguments_{"hivetrim.exe"};
  std::optional<std::string> executablePath_{"C:\\tools\\hivetrim.exe"};
  std::map<std::string, std::string> environment_;

 protected:
  void endProcess(int status) override { throw ProcessExit{status}; }
};

}  // namespace fakes
