// The command-line options of the cleanup package.
#pragma once

#include "flags/option_set.h"
#include "hivetrim/hivetrim.h"

namespace hivetrim {

// Registers count-values-to-read, count-values-to-skip-key and
// count-values-in-chunks, which write their defaults into `settings` now and
// the command line's values at the parse. `settings` must outlive `options`.
void registerTrimOptions(flags::OptionSet& options, TrimSettings& settings);

}  // namespace hivetrim
