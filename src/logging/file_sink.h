// The sink that appends each record to the log file as a plain line.
#pragma once

#include <memory>

#include "logging/layouts.h"
#include "logging/log_writer.h"
#include "logging/logger.h"

namespace logging {

class FileSink final : public Sink {
 public:
  // Every level from panic up to this one reaches the file.
  static constexpr Level kUpTo = Level::info;

  FileSink(std::unique_ptr<PlainLayout> layout, std::unique_ptr<LogWriter> writer)
      : layout_(std::move(layout)), writer_(std::move(writer)) {}

  // One whole line in one write. Logging must not stop the program, so a
  // failed write is dropped.
  void write(const Record& record) override {
    const std::string line = layout_->formatLine(record);
    (void)writer_->write(line);
  }

 private:
  std::unique_ptr<PlainLayout> layout_;
  std::unique_ptr<LogWriter> writer_;
};

}  // namespace logging
