#include "hivetrim/options.h"

#include <algorithm>
#include <limits>

#include "flags/boolean_value.h"
#include "flags/integer_value.h"
#include "text/format.h"

namespace hivetrim {
namespace {

// The registry's names of its value types, by number.
constexpr std::array<std::string_view, 12> kTypeNames = {"REG_NONE",
                                                         "REG_SZ",
                                                         "REG_EXPAND_SZ",
                                                         "REG_BINARY",
                                                         "REG_DWORD",
                                                         "REG_DWORD_BIG_ENDIAN",
                                                         "REG_LINK",
                                                         "REG_MULTI_SZ",
                                                         "REG_RESOURCE_LIST",
                                                         "REG_FULL_RESOURCE_DESCRIPTOR",
                                                         "REG_RESOURCE_REQUIREMENTS_LIST",
                                                         "REG_QWORD"};

std::string typeName(std::uint32_t type) {
  if (type < kTypeNames.size()) return std::string(kTypeNames[type]);
  return std::to_string(type);
}

// The number of a REG_DWORD or REG_QWORD of its proper size.
std::optional<std::uint64_t> numberOf(const platform::PolicyValue& value) {
  if ((value.type == platform::kRegDword && value.size == 4) ||
      (value.type == platform::kRegQword && value.size == 8)) {
    return value.number;
  }
  return std::nullopt;
}

// Why a value is not of a type the options take.
std::string wrongType(const platform::PolicyValue& value) {
  if (value.type == platform::kRegDword || value.type == platform::kRegQword) {
    return text::format("its %s data is %d bytes long", typeName(value.type), value.size);
  }
  return text::format("its type %s is not REG_DWORD, REG_QWORD or REG_SZ", typeName(value.type));
}

base::Result<void, std::string> setFlag(bool& setting, const platform::PolicyValue& value) {
  if (value.type == platform::kRegSz) {
    const std::optional<bool> read = flags::readBoolean(value.text);
    if (!read) {
      return text::format("invalid boolean value %q: %v", value.text, flags::errorText(flags::ValueError::parseError));
    }
    setting = *read;
    return {};
  }
  const std::optional<std::uint64_t> number = numberOf(value);
  if (!number) return wrongType(value);
  if (*number > 1) return text::format("invalid boolean value %d: must be 0 or 1", *number);
  setting = *number == 1;
  return {};
}

base::Result<void, std::string> setNumber(std::int64_t& setting, const platform::PolicyValue& value) {
  if (value.type == platform::kRegSz) {
    const auto read = flags::readInteger(value.text);
    if (!read) return text::format("invalid value %q: %v", value.text, flags::errorText(read.error()));
    setting = read.value();
    return {};
  }
  const std::optional<std::uint64_t> number = numberOf(value);
  if (!number) return wrongType(value);
  // Registry numbers are unsigned, a setting is signed.
  if (*number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return text::format("invalid value %d: %v", *number, flags::errorText(flags::ValueError::outOfRange));
  }
  setting = static_cast<std::int64_t>(*number);
  return {};
}

std::string policyKeyName() { return text::format("HKEY_LOCAL_MACHINE\\%s", kPolicyKeyPath); }

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const Option* findOption(std::string_view name) {
  const auto found = std::find_if(kOptions.begin(), kOptions.end(), [&](const Option& o) { return o.name == name; });
  return found == kOptions.end() ? nullptr : &*found;
}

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

std::string settingText(const Option& option, const Settings& settings) {
  if (option.flag != nullptr) return settings.*option.flag ? "true" : "false";
  return std::to_string(settings.trim.*option.number);
}

base::Result<void, std::string> setFromPolicy(const Option& option, const platform::PolicyValue& value,
                                              Settings& settings) {
  if (option.flag != nullptr) return setFlag(settings.*option.flag, value);
  return setNumber(settings.trim.*option.number, value);
}

std::string unreadablePolicyKey(const platform::OsError& error) {
  return text::format("policy key %s can't be read: %v", policyKeyName(), error);
}

std::string unreadablePolicyValue(std::string_view name, const platform::OsError& error) {
  return text::format("policy value %s in %s can't be read: %v", name, policyKeyName(), error);
}

std::string unusablePolicyValue(std::string_view name, std::string_view why) {
  return text::format("policy value %s in %s can't be used: %s", name, policyKeyName(), why);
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
    return SettingProblem{kCountValuesToRead, settings.countValuesToRead, reason, kCountValuesToSkipKey};
  }
  return std::nullopt;
}

void refuseUnusableSettings(const Settings& settings, const std::vector<std::string_view>& fromPolicy,
                            flags::OptionSet& options, logging::Logger& runLogger) {
  const std::optional<SettingProblem> problem = trimSettingsProblem(settings.trim);
  if (!problem) return;
  if (contains(fromPolicy, problem->option)) {
    runLogger.logFatal("%s", unusablePolicyValue(problem->option, text::format("invalid value %d: %s", problem->value,
                                                                               problem->reason)));
  }
  if (!options.given(problem->option) && !problem->comparedWith.empty() &&
      contains(fromPolicy, problem->comparedWith)) {
    // The default window is below a kept prefix from policy: the policy
    // value is what has to change (or be joined by a window of its own).
    const Option& other = *findOption(problem->comparedWith);
    runLogger.logFatal("%s", unusablePolicyValue(other.name, text::format("invalid value %s: must not be more than "
                                                                          "%s, which is %d",
                                                                          settingText(other, settings), problem->option,
                                                                          problem->value)));
  }
  options.failValue(problem->option, std::to_string(problem->value), problem->reason);
}

}  // namespace hivetrim
