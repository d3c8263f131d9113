#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <system_error>
#include <thread>

namespace support {

std::u16string numbered(std::uint64_t number) { return fakes::FakeRegistry::numberedName(number); }

std::vector<std::u16string> numberedNames(std::uint64_t count, std::uint64_t first) {
  std::vector<std::u16string> names;
  for (std::uint64_t number = first; number < first + count; ++number) names.push_back(numbered(number));
  return names;
}

hivetrim::WorkerPool::ThreadStarter threadStarterRefusingAfter(std::size_t allowed, std::atomic<int>* refusals) {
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

int FakeProgram::run() {
  app::RunServices services{env, console, registry, fileSystem, clock, base};
  int status = -1;
  const std::optional<int> ended = exitStatusOf([&] { status = app::runProgram(services); });
  return ended.value_or(status);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

}  // namespace support
