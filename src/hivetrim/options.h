// Every option of the program in one place: its name, which is also the name
// of its value in the policy key, its default, its usage text, its limits,
// and how a policy value sets it. The command line's registration, the usage
// listing, the policy reader and the refusal of settings the trim cannot use
// all take them from here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "flags/option_set.h"
#include "logging/logger.h"
#include "platform/policy_store.h"

namespace hivetrim {

inline constexpr std::string_view kCleanup = "cleanup";
inline constexpr std::string_view kCountValuesInChunks = "count-values-in-chunks";
inline constexpr std::string_view kCountValuesToRead = "count-values-to-read";
inline constexpr std::string_view kCountValuesToSkipKey = "count-values-to-skip-key";

// The key under HKEY_LOCAL_MACHINE whose values, named as the options, set
// them on every machine of a fleet. An option given on the command line wins
// over its value there, and a value there over the option's default.
inline constexpr std::string_view kPolicyKeyPath = "SOFTWARE\\Policies\\hivetrim";

// The trim's three settings, at their defaults.
struct TrimSettings {
  std::int64_t countValuesToRead = 1000;    // the window, in names
  std::int64_t countValuesToSkipKey = 500;  // the kept prefix, in names
  std::int64_t countValuesInChunks = 100;   // names per chunk
};

// Everything a run is set by, at the defaults.
struct Settings {
  bool cleanup = true;  // trim, then count; false: count only
  TrimSettings trim;
};

struct Option {
  std::string_view name;
  std::string_view usage;
  // Its setting: a boolean option's in Settings, an integer option's in
  // TrimSettings; the other is null.
  bool Settings::*flag = nullptr;
  std::int64_t TrimSettings::*number = nullptr;
};

// In the byte order of their names, the order of the usage listing.
inline constexpr std::array<Option, 4> kOptions{{
    {kCleanup, "command to start cleaning up", &Settings::cleanup, nullptr},
    {kCountValuesInChunks, "number of values to delete in one chunk", nullptr, &TrimSettings::countValuesInChunks},
    {kCountValuesToRead, "number of values to read in one iteration", nullptr, &TrimSettings::countValuesToRead},
    {kCountValuesToSkipKey, "number of values to skip deletion", nullptr, &TrimSettings::countValuesToSkipKey},
}};

// The option called `name`; nullptr when there is none.
const Option* findOption(std::string_view name);

// Registers every option, each of which writes its default into `settings`
// now and the command line's value at the parse. `settings` must outlive
// `options`.
void registerOptions(flags::OptionSet& options, Settings& settings);

// The option's setting as a command line writes it: "true" or "false", or
// the number in decimal.
std::string settingText(const Option& option, const Settings& settings);

// Sets the option from its policy value by the option's rules: a REG_DWORD
// or REG_QWORD is a number (0 or 1 for a boolean option), a REG_SZ is read
// as the command line reads the option's value. Otherwise the setting stays
// as it is, and the error says why the value cannot be used.
base::Result<void, std::string> setFromPolicy(const Option& option, const platform::PolicyValue& value,
                                              Settings& settings);

// The fatal messages of a policy key or value that cannot be read, and of a
// value that cannot be used (`why`).
std::string unreadablePolicyKey(const platform::OsError& error);
std::string unreadablePolicyValue(std::string_view name, const platform::OsError& error);
std::string unusablePolicyValue(std::string_view name, std::string_view why);

// A setting the trimming cannot work with (it would loop forever or index
// past its lists): the option that gave it, its value and why, and, for a
// limit that compares two settings, the other one.
struct SettingProblem {
  std::string_view option;
  std::int64_t value;
  std::string_view reason;
  std::string_view comparedWith = {};

  friend bool operator==(const SettingProblem&, const SettingProblem&) = default;
};

// The first problem among the settings, checked in a fixed order: chunks,
// then the kept prefix, then the window.
std::optional<SettingProblem> trimSettingsProblem(const TrimSettings& settings);

// Refuses trim settings outside the limits, where each came from: one that
// the command line gave (`options`, after the parse) as the parse refuses a
// value, with status 2 and the usage listing; one from policy (named in
// `fromPolicy`) with a fatal record. A window left at its default is refused
// where the kept prefix that it is compared with came from. Returns when the
// settings are within the limits.
void refuseUnusableSettings(const Settings& settings, const std::vector<std::string_view>& fromPolicy,
                            flags::OptionSet& options, logging::Logger& runLogger);

}  // namespace hivetrim
