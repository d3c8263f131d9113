// The Notifications key cleanup: counting its values, and trimming it to its
// first values by deleting the rest in chunks, one concurrent deletion worker
// per chunk.
#pragma once

#include <cstdint>
#include <string_view>

#include "hivetrim/options.h"  // TrimSettings
#include "hivetrim/thread_pool.h"
#include "logging/logger.h"
#include "platform/registry.h"

namespace hivetrim {

inline constexpr std::string_view kNotificationsKeyPath =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Notifications";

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
