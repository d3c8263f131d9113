// The Notifications key cleanup: counting its values, and trimming it to its
// first values by deleting the rest in chunks, one concurrent deletion worker
// per chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "hivetrim/thread_pool.h"
#include "logging/logger.h"
#include "platform/registry.h"

namespace hivetrim {

inline constexpr std::string_view kNotificationsKeyPath =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Notifications";

// The defaults are also those of the command-line options (trim_options.cpp).
struct TrimSettings {
  std::int64_t countValuesToRead = 1000;    // the window, in names
  std::int64_t countValuesToSkipKey = 500;  // the kept prefix, in names
  std::int64_t countValuesInChunks = 100;   // names per chunk
};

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

// GetKeys and ClearValues keep their capitalised names, beside camelCase
// everywhere else, on purpose: they are the tool's published names.

// Opens the key read-only, logs its value count and returns it.
std::int64_t GetKeys(logging::Logger& runLogger, platform::Registry& registry);

// Trims the key to its first `countValuesToSkipKey` values. Returns the
// count before cleaning that it logged, once every deletion worker it started
// has finished and the key is closed. Every failure ends the process through a
// fatal record.
std::int64_t ClearValues(logging::Logger& runLogger, const TrimSettings& settings, platform::Registry& registry,
                         TaskRunner& runner);

}  // namespace hivetrim
