// Trims a fake Notifications key of N values with the default settings and
// prints what it cost: wall time, registry calls by kind, passes, worker
// threads, queued chunks and memory.
//   trim_bench N [call latency in microseconds]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_platform.h"
#include "fake_registry.h"
#include "hivetrim/hivetrim.h"

namespace {

long peakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trim_bench N [latency-us]\n");
    return 2;
  }
  const std::size_t values = std::strtoull(argv[1], nullptr, 10);
  const long latencyMicroseconds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;

  fakes::FakeRegistry fake;
  fake.addNumberedValues(values);
  fake.setCallLatency(std::chrono::microseconds(latencyMicroseconds));
  const long seededKilobytes = peakResidentKilobytes();

  platform::Registry registry(fake);
  fakes::FakeConsole console;
  fakes::FakeClock clock;
  fakes::FakeProcessEnv env;
  logging::BaseLogger base(console, clock, [&env](int status) { env.exitProcess(status); });
  logging::Logger runLogger = base.deriveLogger({{"event", "main"}});
  hivetrim::WorkerPool pool(hivetrim::WorkerPool::defaultThreadCount(), hivetrim::WorkerPool::kDefaultQueueCapacity);

  const auto start = std::chrono::steady_clock::now();
  hivetrim::ClearValues(runLogger, hivetrim::TrimSettings{}, registry, pool);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const fakes::RegistryCallCounts counts = fake.counts();
  const std::uint64_t listings = counts.query - 1;
  const std::uint64_t endOfListPasses = counts.noMoreItems;
  std::printf("values=%zu latency_us=%ld wall_s=%.3f queries=%llu enumerations=%llu deletions=%llu "
              "failed_deletions=%llu full_passes=%llu end_of_list_passes=%llu peak_threads=%zu pool_size=%zu "
              "peak_queued=%zu rss_after_seeding_kb=%ld peak_rss_kb=%ld remaining=%zu\n",
              values, latencyMicroseconds, seconds, static_cast<unsigned long long>(counts.query),
              static_cast<unsigned long long>(counts.enumerate), static_cast<unsigned long long>(counts.deletion),
              static_cast<unsigned long long>(counts.failedDeletion),
              static_cast<unsigned long long>(listings - endOfListPasses),
              static_cast<unsigned long long>(endOfListPasses), pool.threadsStarted(), pool.maxThreads(),
              pool.peakQueued(), seededKilobytes, peakResidentKilobytes(), fake.size());
  return fake.size() == std::min<std::size_t>(values, 500) ? 0 : 1;
}
