#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <system_error>
#include <thread>

namespace support {

hivetrim::ThreadPool::ThreadStarter threadStarterRefusingAfter(std::size_t allowed, std::atomic<int>* refusals) {
  auto started = std::make_shared<std::atomic<std::size_t>>(0);
  return [allowed, started, refusals](std::function<void()> body) {
    if (started->fetch_add(1) >= allowed) {
      if (refusals) ++*refusals;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  };
}

void InlineRunner::submit(std::function<void()> task) {
  const std::uint64_t before = registry_ ? registry_->counts().deletion : 0;
  task();
  if (registry_) deletionsPerTask.push_back(registry_->counts().deletion - before);
}

std::optional<std::string> FakeLogging::onlyFatal() const {
  const std::vector<std::string> fatal = messagesAt(logging::Level::fatal);
  EXPECT_LE(fatal.size(), 1u);
  if (fatal.empty()) return std::nullopt;
  return fatal.front();
}

std::size_t handlesOpenOnceGone(std::unique_ptr<FakeLogging> logging) {
  const std::shared_ptr<const fakes::FakeFileSystem> fileSystem = logging->sharedFileSystem;
  logging.reset();
  return fileSystem->openHandles();
}

int FakeProgram::run() {
  app::RunServices services{env, console, registry, fileSystem, clock, base, eventLog, policy};
  int status = -1;
  const std::optional<int> ended = exitStatusOf([&] { status = app::runProgram(services); });
  return ended.value_or(status);
}

}  // namespace support
