// The sink that appends each record to the log file as a plain line.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "logging/base_sink.h"
#include "logging/logger.h"
#include "logging/rotating_log_file.h"

namespace logging {

class FileSink final : public BaseSink {
 public:
  // Every level from panic up to this one reaches the file.
  static constexpr Level kUpTo = Level::info;

  // What the log file has to say about itself (RotatingLogFile::takeWarning)
  // becomes a record of `logger`'s.
  FileSink(std::unique_ptr<Layout> layout, std::unique_ptr<RotatingLogFile> file, BaseLogger& logger)
      : layout_(std::move(layout)), file_(std::move(file)), logger_(logger) {}

 protected:
  // One whole line in one write. Logging must not stop the program, so a
  // failed write is dropped. A warning that the write brought up follows
  // the record, in every sink, as a record of its own: logged from here it
  // would come back into this sink, whose lock this write holds.
  void writeLocked(const Record& record) override {
    const std::string line = layout_->format(record);
    (void)file_->write(line);
    if (std::optional<std::string> warning = file_->takeWarning()) {
      logger_.logAfterCurrent(Level::warning, std::move(*warning));
    }
  }

 private:
  std::unique_ptr<Layout> layout_;
  std::unique_ptr<RotatingLogFile> file_;
  BaseLogger& logger_;
};

}  // namespace logging
