#include "hivetrim/policy_settings.h"

#include <memory>
#include <optional>

namespace hivetrim {

base::Result<std::vector<std::string_view>, std::string> readPolicySettings(platform::PolicyStore& store,
                                                                            const flags::OptionSet& options,
                                                                            Settings& settings) {
  std::vector<std::string_view> fromPolicy;
  std::vector<const Option*> unset;
  for (const Option& option : kOptions) {
    if (!options.given(option.name)) unset.push_back(&option);
  }
  if (unset.empty()) return fromPolicy;

  auto opened = store.openKey(kPolicyKeyPath);
  if (!opened) {
    if (opened.error().code == platform::kErrorFileNotFound) return fromPolicy;
    return unreadablePolicyKey(opened.error());
  }
  const std::unique_ptr<platform::PolicyKey> key = std::move(opened).value();
  for (const Option* option : unset) {
    const auto value = key->value(option->name);
    if (!value) return unreadablePolicyValue(option->name, value.error());
    if (!value->has_value()) continue;
    if (const auto set = setFromPolicy(*option, **value, settings); !set) {
      return unusablePolicyValue(option->name, set.error());
    }
    fromPolicy.push_back(option->name);
  }
  return fromPolicy;
}

logging::Fields withPolicySettings(logging::Fields fields, const std::vector<std::string_view>& fromPolicy,
                                   const Settings& settings) {
  for (const std::string_view name : fromPolicy) {
    fields.insert_or_assign(std::string(name), settingText(*findOption(name), settings));
  }
  return fields;
}

}  // namespace hivetrim
