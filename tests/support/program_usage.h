// The usage listing of the program's four options, byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace expected {

inline std::string programUsage(std::string_view programName) {
  return "Usage of " + std::string(programName) + ":\n" +
         "  -cleanup\n"
         "    \tcommand to start cleaning up (default true)\n"
         "  -count-values-in-chunks int\n"
         "    \tnumber of values to delete in one chunk (default 100)\n"
         "  -count-values-to-read int\n"
         "    \tnumber of values to read in one iteration (default 1000)\n"
         "  -count-values-to-skip-key int\n"
         "    \tnumber of values to skip deletion (default 500)\n";
}

}  // namespace expected
