// What a run pays for its settings from policy: readPolicySettings on the
// real registry, as a run without options calls it (one open of the policy
// key, then a read of each of the four values when it exists), many times
// over. Prints one line of key=value pairs: the number of settings found,
// the wall time and the time of one read.
//   policy_read_bench [ITERATIONS]      (default 2000)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "hivetrim/policy_settings.h"
#include "platform/win32.h"
#include "test_support.h"  // the console and environment the option set is made with

int main(int argc, char** argv) {
  const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
  if (argc > 2 || iterations < 1) {
    std::fprintf(stderr, "usage: policy_read_bench [ITERATIONS]\n");
    return 2;
  }
  fakes::FakeConsole console;
  fakes::FakeProcessEnv env;
  flags::OptionSet options("hivetrim.exe", console, env);
  hivetrim::Settings parsed;
  hivetrim::registerOptions(options, parsed);
  options.parse({});

  platform::Win32PolicyStore store;
  std::size_t fromPolicy = 0;
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < iterations; ++i) {
    hivetrim::Settings settings;
    const auto read = hivetrim::readPolicySettings(store, options, settings);
    if (!read) {
      std::fprintf(stderr, "policy_read_bench: %s\n", read.error().c_str());
      status = 1;
      break;
    }
    fromPolicy = read->size();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("iterations=%ld from_policy=%zu wall_s=%.4f per_read_us=%.1f status=%d\n", iterations, fromPolicy,
              seconds, seconds * 1e6 / static_cast<double>(iterations), status);
  return status;
}
