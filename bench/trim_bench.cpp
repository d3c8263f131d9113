// Trims a Notifications key with the default settings and prints what it
// cost, as key=value pairs on one line: wall time, registry calls by kind
// and their ratio to the floor, passes, pool threads, queued deletion workers
// and peak memory.
//   trim_bench N [latency-us [threads]]   a fake key of N values, each call taking latency-us (host)
//   trim_bench [threads]                  the real key, seeded beforehand (Windows)
// `threads` sizes the thread pool in place of its default.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "fake_registry.h"
#include "hivetrim/hivetrim.h"
#include "peak_memory.h"
#include "recording_registry.h"
#include "test_support.h"
#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace {

std::uint32_t countValues(platform::Registry& registry) {
  const auto key =
      registry.openRegKey(platform::RegRoot::localMachine, hivetrim::kNotificationsKeyPath, platform::kKeyRead);
  if (!key) return 0;
  const auto info = registry.queryRegKeyInfo(key.value());
  return info ? info.value().numValues : 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  if (argc > 2) {
    std::fprintf(stderr, "usage: trim_bench [threads]\n");
    return 2;
  }
  const long latencyMicroseconds = 0;
  const std::size_t threads = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
  platform::Win32RegistryApi realApi;
  platform::RegistryApi& api = realApi;
#else
  if (argc < 2) {
    std::fprintf(stderr, "usage: trim_bench N [latency-us [threads]]\n");
    return 2;
  }
  const std::size_t seeded = std::strtoull(argv[1], nullptr, 10);
  const long latencyMicroseconds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  const std::size_t threads = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
  fakes::FakeRegistry fake;
  fake.addNumberedValues(seeded);
  fake.setCallLatency(std::chrono::microseconds(latencyMicroseconds));
  platform::RegistryApi& api = fake;
#endif
  const std::uint64_t seededPeakKilobytes = bench::peakResidentKilobytes();

  platform::Registry plainRegistry(api);
  const std::uint32_t valuesBefore = countValues(plainRegistry);
  const hivetrim::TrimSettings settings;
  bench::RecordingRegistryApi recorder(api, static_cast<std::uint64_t>(settings.countValuesToSkipKey));
  platform::Registry registry(recorder);
  support::FakeLogging logs;

  std::size_t threadsStarted = 0;
  std::size_t poolSize = 0;
  std::size_t peakQueued = 0;
  const std::size_t queueCapacity = hivetrim::ThreadPool::kDefaultQueueCapacity;
  const auto start = std::chrono::steady_clock::now();
  {
    hivetrim::ThreadPool pool(threads > 0 ? threads : hivetrim::ThreadPool::defaultThreadCount(), queueCapacity);
    hivetrim::ClearValues(logs.runLogger, settings, registry, pool);
    threadsStarted = pool.threadsStarted();
    poolSize = pool.maxThreads();
    peakQueued = pool.peakQueued();
  }
  const auto end = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(end - start).count();

  const std::uint32_t valuesAfter = countValues(plainRegistry);
  const bench::TrimCalls calls = recorder.calls(valuesBefore - valuesAfter);
  // The time after the last deletion: the passes that only shrink the window.
  const double tailSeconds = calls.deletion == calls.failedDeletion
                                 ? seconds
                                 : std::chrono::duration<double>(end - calls.lastDeletion).count();
  using Count = unsigned long long;
  std::printf(
      "values=%u latency_us=%ld wall_s=%.3f tail_s=%.3f queries=%llu enumerations=%llu more_data=%llu "
      "deletions=%llu failed_deletions=%llu floor=%llu ratio_to_floor=%.4f full_passes=%llu "
      "end_of_list_passes=%llu peak_threads=%zu pool_size=%zu peak_queued=%zu queue_capacity=%zu "
      "seeded_peak_rss_kb=%llu peak_rss_kb=%llu remaining=%u\n",
      valuesBefore, latencyMicroseconds, seconds, tailSeconds, Count{calls.query}, Count{calls.enumeration},
      Count{calls.moreData}, Count{calls.deletion}, Count{calls.failedDeletion}, Count{calls.floor},
      calls.ratioToFloor(), Count{calls.fullPasses}, Count{calls.endOfListPasses}, threadsStarted, poolSize, peakQueued,
      queueCapacity, Count{seededPeakKilobytes}, Count{bench::peakResidentKilobytes()}, valuesAfter);
  return valuesAfter == std::min<std::uint64_t>(valuesBefore, static_cast<std::uint64_t>(settings.countValuesToSkipKey))
             ? 0
             : 1;
}
