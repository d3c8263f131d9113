// The sink that writes each record to standard error in its layout, the
// coloured one in the program.
#pragma once

#include <memory>
#include <mutex>

#include "logging/logger.h"
#include "platform/console.h"

namespace logging {

class ConsoleSink final : public Sink {
 public:
  ConsoleSink(platform::Console& console, std::unique_ptr<Layout> layout)
      : console_(console), layout_(std::move(layout)) {}

  // One whole line in one write, one record at a time, so that lines never
  // interleave. A failed write is reported on standard error itself, and
  // logging goes on.
  void write(const Record& record) override;

 private:
  platform::Console& console_;
  std::mutex mutex_;  // held while a record is formatted and written
  std::unique_ptr<Layout> layout_;
};

}  // namespace logging
