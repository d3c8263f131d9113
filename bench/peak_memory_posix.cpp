#include <sys/resource.h>

#include "peak_memory.h"

namespace bench {

std::uint64_t peakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss);  // kilobytes on Linux
}

}  // namespace bench
