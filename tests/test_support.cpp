#include "test_support.h"

#include <gtest/gtest.h>

namespace support {

std::u16string numbered(std::uint64_t number) { return fakes::FakeRegistry::numberedName(number); }

std::vector<std::u16string> numberedNames(std::uint64_t count, std::uint64_t first) {
  std::vector<std::u16string> names;
  for (std::uint64_t number = first; number < first + count; ++number) names.push_back(numbered(number));
  return names;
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

std::vector<std::string> FakeProgram::logLines() const {
  std::vector<std::string> lines;
  const std::string text = logFile().value_or("");
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

}  // namespace support
