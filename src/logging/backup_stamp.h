// The UTC time stamp in the names of log backups, e.g.
// "2024-03-05T14-07-09.123": printing it, and reading it back from a name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace logging {

inline constexpr std::size_t kBackupStampLength = 23;

// The times a four-digit year can print: 0000-01-01T00:00:00.000Z to
// 9999-12-31T23:59:59.999Z, in milliseconds since 1970-01-01T00:00:00Z.
inline constexpr std::int64_t kEarliestBackupStamp = -62167219200000;
inline constexpr std::int64_t kLatestBackupStamp = 253402300799999;

// Years, months and days as in the proleptic Gregorian calendar. A time
// outside the range above prints as the nearest end of it, so that every
// printed stamp reads back.
std::string formatBackupStamp(std::int64_t utcMilliseconds);

// The time of a stamp in exactly the printed form that names a real date and
// time; nothing for any other text.
std::optional<std::int64_t> parseBackupStamp(std::string_view text);

}  // namespace logging
