// Every option of the program in one place: its name, its default, its usage
// text and its limits. The command line's registration, the usage listing
// and the refusal of settings the trim cannot use all take them from here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "flags/option_set.h"

namespace hivetrim {

inline constexpr std::string_view kCleanup = "cleanup";
inline constexpr std::string_view kCountValuesInChunks = "count-values-in-chunks";
inline constexpr std::string_view kCountValuesToRead = "count-values-to-read";
inline constexpr std::string_view kCountValuesToSkipKey = "count-values-to-skip-key";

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

// Registers every option, each of which writes its default into `settings`
// now and the command line's value at the parse. `settings` must outlive
// `options`.
void registerOptions(flags::OptionSet& options, Settings& settings);

// A setting the trimming cannot work with (it would loop forever or index
// past its lists): the option that gave it, its value and why.
struct SettingProblem {
  std::string_view option;
  std::int64_t value;
  std::string_view reason;

  friend bool operator==(const SettingProblem&, const SettingProblem&) = default;
};

// The first problem among the settings, checked in a fixed order: chunks,
// then the kept prefix, then the window.
std::optional<SettingProblem> trimSettingsProblem(const TrimSettings& settings);

// Refuses trim settings outside the limits as the parse refuses a value:
// status 2 and the usage listing. Returns when they are within them.
void refuseUnusableSettings(const Settings& settings, flags::OptionSet& options);

}  // namespace hivetrim
