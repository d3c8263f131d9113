#include "hivetrim/options.h"

#include <string>

#include "text/format.h"

namespace hivetrim {

void registerOptions(flags::OptionSet& options, Settings& settings) {
  const Settings defaults;
  for (const Option& option : kOptions) {
    if (option.flag != nullptr) {
      options.registerBool(settings.*option.flag, option.name, defaults.*option.flag, option.usage);
    } else {
      options.registerInt(settings.trim.*option.number, option.name, defaults.trim.*option.number, option.usage);
    }
  }
}

std::optional<SettingProblem> trimSettingsProblem(const TrimSettings& settings) {
  if (settings.countValuesInChunks < 1) {
    return SettingProblem{kCountValuesInChunks, settings.countValuesInChunks, "must be at least 1"};
  }
  if (settings.countValuesToSkipKey < 0) {
    return SettingProblem{kCountValuesToSkipKey, settings.countValuesToSkipKey, "must not be negative"};
  }
  if (settings.countValuesToRead < settings.countValuesToSkipKey) {
    static const std::string reason = text::format("must not be less than %s", kCountValuesToSkipKey);
    return SettingProblem{kCountValuesToRead, settings.countValuesToRead, reason};
  }
  return std::nullopt;
}

void refuseUnusableSettings(const Settings& settings, flags::OptionSet& options) {
  if (const std::optional<SettingProblem> problem = trimSettingsProblem(settings.trim)) {
    options.failValue(problem->option, std::to_string(problem->value), problem->reason);
  }
}

}  // namespace hivetrim
