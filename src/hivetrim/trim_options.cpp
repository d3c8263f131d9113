#include "hivetrim/trim_options.h"

namespace hivetrim {

void registerTrimOptions(flags::OptionSet& options, TrimSettings& settings) {
  const TrimSettings defaults;
  options.registerInt(settings.countValuesToRead, "count-values-to-read", defaults.countValuesToRead,
                      "number of values to read in one iteration");
  options.registerInt(settings.countValuesToSkipKey, "count-values-to-skip-key", defaults.countValuesToSkipKey,
                      "number of values to skip deletion");
  options.registerInt(settings.countValuesInChunks, "count-values-in-chunks", defaults.countValuesInChunks,
                      "number of values to delete in one chunk");
}

}  // namespace hivetrim
