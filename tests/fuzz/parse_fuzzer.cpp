// The whole parse of the program's options over arguments taken from the
// input (split at NUL bytes, which no real argument holds). The parse either
// returns with nothing written, or ends with status 0 and the bare listing,
// or with status 2 and a message before the listing. A command line it
// accepts ignores nothing: one more word after it is always refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"
#include "flags/option_set.h"
#include "fuzz/fuzz_check.h"
#include "hivetrim/options.h"
#include "program_usage.h"

namespace {

std::vector<std::string> splitArguments(std::string_view input) {
  std::vector<std::string> arguments;
  if (input.empty()) return arguments;
  for (;;) {
    const std::size_t nul = input.find('\0');
    arguments.emplace_back(input.substr(0, nul));
    if (nul == std::string_view::npos) return arguments;
    input.remove_prefix(nul + 1);
  }
}

// The status the parse of `arguments` ends with, or nothing when it returns;
// what it wrote to standard error and to standard output.
std::optional<int> parseStatus(const std::vector<std::string>& arguments, std::string& error, std::string& output) {
  fakes::FakeConsole console;
  fakes::FakeProcessEnv env;
  flags::OptionSet options("hivetrim.exe", console, env);
  hivetrim::Settings settings;
  hivetrim::registerOptions(options, settings);
  std::optional<int> status;
  try {
    options.parse(arguments);
  } catch (const fakes::ProcessExit& exit) {
    status = exit.status;
  }
  error = console.error();
  output = console.output();
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string usage = expected::programUsage("hivetrim.exe");
  std::vector<std::string> arguments = splitArguments(std::string_view(reinterpret_cast<const char*>(data), size));

  std::string error;
  std::string output;
  if (const std::optional<int> status = parseStatus(arguments, error, output)) {
    fuzz::check(*status == 0 || *status == 2, "the parse exits only with status 0 or 2");
    if (*status == 0) {
      fuzz::check(error == usage, "a help request writes the listing alone");
    } else {
      fuzz::check(error.size() > usage.size() + 1 && error.ends_with("\n" + usage),
                  "a rejection writes a message line, then the listing");
    }
    fuzz::check(output.empty(), "the parse never writes to standard output");
    return 0;
  }
  fuzz::check(error.empty() && output.empty(), "an accepted command line writes nothing");

  // A word after an accepted command line is either left over or the value
  // of an integer option that wanted one: refused either way.
  arguments.emplace_back("x");
  const std::optional<int> extended = parseStatus(arguments, error, output);
  fuzz::check(extended == 2, "a word after an accepted command line is refused");
  fuzz::check(error.starts_with("unexpected argument \"x\"") || error.starts_with("invalid value \"x\" for flag -"),
              "the refusal names the word");
  return 0;
}
