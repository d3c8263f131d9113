// Where the file sink's lines go: one whole record per write.
#pragma once

#include <string_view>

#include "platform/file_system.h"

namespace logging {

class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual platform::WriteResult write(std::string_view record) = 0;
};

}  // namespace logging
