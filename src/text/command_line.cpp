#include "text/command_line.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace text {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Element 0 from the start of `line`; `pos` is left just after it.
std::string programName(std::string_view line, std::size_t& pos) {
  if (line.front() == '"') {
    const std::size_t close = std::min(line.find('"', 1), line.size());
    pos = std::min(close + 1, line.size());
    return std::string(line.substr(1, close - 1));
  }
  pos = std::min(line.find_first_of(" \t"), line.size());
  return std::string(line.substr(0, pos));
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view commandLine) {
  std::vector<std::string> arguments;
  if (commandLine.empty()) return arguments;
  std::size_t pos = 0;
  arguments.push_back(programName(commandLine, pos));

  std::string argument;
  bool inArgument = false;
  bool quoted = false;
  while (pos < commandLine.size()) {
    const char c = commandLine[pos];
    if (isBlank(c) && !quoted) {
      if (inArgument) arguments.push_back(std::exchange(argument, {}));
      inArgument = false;
      ++pos;
      continue;
    }
    inArgument = true;
    if (c == '\\') {
      const std::size_t runEnd = std::min(commandLine.find_first_not_of('\\', pos), commandLine.size());
      const std::size_t run = runEnd - pos;
      pos = runEnd;
      if (pos < commandLine.size() && commandLine[pos] == '"') {
        argument.append(run / 2, '\\');
        if (run % 2 == 1) {
          argument.push_back('"');
          ++pos;
        }
        // After an even run the quote is left for the next round, which
        // opens or closes a quoted run with it.
      } else {
        argument.append(run, '\\');
      }
    } else if (c == '"') {
      ++pos;
      if (!quoted) {
        quoted = true;
      } else {
        quoted = false;
        if (pos < commandLine.size() && commandLine[pos] == '"') {
          argument.push_back('"');
          ++pos;
        }
      }
    } else {
      argument.push_back(c);
      ++pos;
    }
  }
  if (inArgument) arguments.push_back(std::move(argument));
  return arguments;
}

}  // namespace text
