// The Notifications key cleanup: counting its values, and trimming it to its
// first values with concurrent deletion workers.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "hivetrim/worker_pool.h"
#include "logging/logger.h"
#include "platform/registry.h"

namespace hivetrim {

inline constexpr std::string_view kNotificationsKeyPath =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Notifications";

struct TrimSettings {
  std::int64_t countValuesToRead = 1000;    // the window, in names
  std::int64_t countValuesToSkipKey = 500;  // the kept prefix, in names
  std::int64_t countValuesInChunks = 100;   // names per deletion worker
};

// Settings the trimming cannot work with (it would loop forever or index
// past its lists). Gives the command-line message that refuses them.
std::optional<std::string> trimSettingsProblem(const TrimSettings& settings);

// Opens the key read-only and logs its value count.
void GetKeys(logging::Logger& runLogger, platform::Registry& registry);

// Trims the key to its first `countValuesToSkipKey` values. Returns once
// every worker it started has finished and the key is closed. Every failure
// ends the process through a fatal record.
void ClearValues(logging::Logger& runLogger, const TrimSettings& settings, platform::Registry& registry,
                 TaskRunner& runner);

// Names whose deletion failed for a reason other than their absence, shared
// by the workers of one trim.
class RefusedNames {
 public:
  // Notes a refusal; true when the name had been refused before.
  bool refusedAgain(const std::string& name);

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> names_;
};

// The worker body: deletes the names in order and stops at the first failure,
// except that a name refused before no longer stops it: a value that can
// never be deleted must not keep the values after it in every chunk it heads.
void delValues(logging::BaseLogger& baseLogger, platform::Registry& registry, platform::RegHandle key,
               std::span<const platform::ValueName> chunk, RefusedNames& refused);

}  // namespace hivetrim
