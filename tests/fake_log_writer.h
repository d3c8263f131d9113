// Log file writers for tests: every line written goes to a FakeLogFiles.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "logging/log_setup.h"
#include "logging/log_writer.h"

namespace fakes {

// What the writers made by factory() were asked to do. Outlives them.
class FakeLogFiles {
 public:
  // When set, each write notes how much standard error held at that moment.
  explicit FakeLogFiles(const FakeConsole* console = nullptr) : console_(console) {}

  logging::LogWriterFactory factory() {
    return [this](const std::string& path) -> std::unique_ptr<logging::LogWriter> {
      std::lock_guard lock(mutex_);
      paths_.push_back(path);
      return std::make_unique<Writer>(*this);
    };
  }

  // Every write fails with this error from now on (nothing is kept).
  void failWrites(std::string error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }

  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The standard error text at each write, when a console is watched.
  std::vector<std::string> consoleErrorAtWrites() const {
    std::lock_guard lock(mutex_);
    return consoleErrorAtWrites_;
  }

 private:
  class Writer final : public logging::LogWriter {
   public:
    explicit Writer(FakeLogFiles& files) : files_(files) {}
    platform::WriteResult write(std::string_view record) override { return files_.write(record); }

   private:
    FakeLogFiles& files_;
  };

  platform::WriteResult write(std::string_view record) {
    std::lock_guard lock(mutex_);
    if (console_) consoleErrorAtWrites_.push_back(console_->error());
    if (failure_) return {0, platform::FileError{*failure_}};
    lines_.emplace_back(record);
    return {static_cast<std::int64_t>(record.size()), std::nullopt};
  }

  const FakeConsole* console_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::vector<std::string> lines_;
  std::vector<std::string> consoleErrorAtWrites_;
  std::optional<std::string> failure_;
};

}  // namespace fakes
