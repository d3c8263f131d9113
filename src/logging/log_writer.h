// Where the file sink's lines go: one whole record per write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace logging {

struct WriteOutcome {
  std::int64_t written = 0;          // bytes that reached the file
  std::optional<std::string> error;  // why not all of them did
};

class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual WriteOutcome write(std::string_view record) = 0;
};

}  // namespace logging
