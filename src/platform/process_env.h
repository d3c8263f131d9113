// What the process gets from its environment, and how it ends.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class ProcessEnv {
 public:
  virtual ~ProcessEnv() = default;

  // The argument vector, element 0 being the program name as invoked. A
  // command line of only blanks and tabs gives one empty element; an empty
  // one gives the executable's path.
  virtual std::vector<std::string> arguments() = 0;

  // The full path of the running executable, if it can be read.
  virtual std::optional<std::string> executablePath() = 0;

  // The value of an environment variable, "" when unset. Windows matches the
  // name without regard to case.
  virtual std::string environmentVariable(const std::string& name) = 0;

  // Ends the process at once with `status`: no clean-up, no waiting for
  // other threads. The one way the program ends early: after a fatal record,
  // a help request or a refused command line.
  [[noreturn]] void exitProcess(int status) {
    endProcess(status);
    std::abort();  // an implementation that returns must not let its caller go on
  }

 protected:
  // Does not return; a test's fake throws instead.
  virtual void endProcess(int status) = 0;
};

}  // namespace platform
