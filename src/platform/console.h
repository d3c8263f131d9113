// The process's standard output and standard error.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

class Console {
 public:
  virtual ~Console() = default;

  // Writes the bytes to standard output. A failure is not reported: the only
  // writer is the banner, which is allowed to be lost.
  virtual void writeOutput(std::string_view bytes) = 0;

  // Writes the UTF-8 bytes to standard error in one call: as UTF-16 text when
  // standard error is a console, unchanged otherwise. Gives the error's text
  // ("write /dev/stderr: <system message>" or "short write") on failure.
  virtual base::Result<void, std::string> writeError(std::string_view bytes) = 0;

  // Adds virtual-terminal processing to the mode of the console on standard
  // error. Does nothing when standard error is not a console.
  virtual void enableVirtualTerminalOnError() = 0;
};

}  // namespace platform
