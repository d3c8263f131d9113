#include "hivetrim/trim_options.h"

namespace hivetrim {

void registerTrimOptions(flags::OptionSet& options, TrimSettings& settings) {
  options.registerInt(settings.countValuesToRead, "count-values-to-read", 1000,
                      "number of values to read in one iteration");
  options.registerInt(settings.countValuesToSkipKey, "count-values-to-skip-key", 500,
                      "number of values to skip deletion");
  options.registerInt(settings.countValuesInChunks, "count-values-in-chunks", 100,
                      "number of values to delete in one chunk");
}

}  // namespace hivetrim
