// The peak resident memory of this process so far.
#pragma once

#include <cstdint>

namespace bench {

std::uint64_t peakResidentKilobytes();

}  // namespace bench
