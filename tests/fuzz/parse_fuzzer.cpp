// The whole parse of the program's options over arguments taken from the
// input (split at NUL bytes, which no real argument holds). The parse either
// returns with nothing written, or ends with status 0 and the bare listing,
// or with status 2 and a message before the listing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"
#include "flags/option_set.h"
#include "fuzz/fuzz_check.h"
#include "hivetrim/trim_options.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string usage = expected::programUsage("hivetrim.exe");
  const std::vector<std::string> arguments =
      splitArguments(std::string_view(reinterpret_cast<const char*>(data), size));

  fakes::FakeConsole console;
  hivetrim::TrimSettings settings;
  fakes::FakeProcessEnv env;
  flags::OptionSet options("hivetrim.exe", console, env);
  hivetrim::registerTrimOptions(options, settings);
  bool cleanup = true;
  options.registerBool(cleanup, "cleanup", true, "command to start cleaning up");

  try {
    options.parse(arguments);
  } catch (const fakes::ProcessExit& exit) {
    const std::string error = console.error();
    fuzz::check(exit.status == 0 || exit.status == 2, "the parse exits only with status 0 or 2");
    if (exit.status == 0) {
      fuzz::check(error == usage, "a help request writes the listing alone");
    } else {
      fuzz::check(error.size() > usage.size() + 1 && error.ends_with("\n" + usage),
                  "a rejection writes a message line, then the listing");
    }
    fuzz::check(console.output().empty(), "the parse never writes to standard output");
    return 0;
  }

  fuzz::check(console.error().empty() && console.output().empty(), "an accepted command line writes nothing");
  const std::vector<std::string>& leftOver = options.leftOver();
  fuzz::check(leftOver.size() <= arguments.size(), "the left-over arguments come from the command line");
  const std::size_t stop = arguments.size() - leftOver.size();
  fuzz::check(std::equal(leftOver.begin(), leftOver.end(), arguments.begin() + static_cast<std::ptrdiff_t>(stop)),
              "the left-over arguments are the command line's tail");
  if (!leftOver.empty()) {
    const std::string& first = leftOver.front();
    const bool endsTheParse = first.size() < 2 || first.front() != '-' || (stop > 0 && arguments[stop - 1] == "--");
    fuzz::check(endsTheParse, "the parse stops only at a non-option or after \"--\"");
  }
  return 0;
}
