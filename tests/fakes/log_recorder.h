// A sink that keeps every record it is given, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "logging/logger.h"

namespace fakes {

class RecordingSink final : public logging::Sink {
 public:
  void write(const logging::Record& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }

  std::vector<logging::Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

  // The messages of the records at `level`, in order.
  std::vector<std::string> messagesAt(logging::Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> messages;
    for (const logging::Record& record : records_) {
      if (record.level == level) messages.push_back(record.message);
    }
    return messages;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<logging::Record> records_;
};

}  // namespace fakes
