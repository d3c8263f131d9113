// The abbreviations of a Windows time zone ("CET", "CEST") for log time
// stamps. Windows gives only zone names, so they are looked up by name.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ZoneAbbreviations {
  std::string standard;
  std::string daylight;

  friend bool operator==(const ZoneAbbreviations&, const ZoneAbbreviations&) = default;
};

struct ZoneTableRow {
  std::string_view zoneKeyName;
  std::string_view standard;
  std::string_view daylight;
};

// The fixed table, sorted by zone name.
std::span<const ZoneTableRow> zoneTable();

// The fixed table, by the name of a zone's key under the registry's
// "Time Zones" key (its English standard-time name, e.g. "W. Europe Standard Time").
std::optional<ZoneAbbreviations> tableAbbreviations(std::string_view zoneKeyName);

// One zone of the registry's "Time Zones" key: the key's name and the
// display names the system shows for the zone, in its own language.
struct TimeZoneEntry {
  std::string keyName;
  std::string standardName;
  std::string daylightName;
};

// The registry's list of time zones.
class TimeZoneDirectory {
 public:
  virtual ~TimeZoneDirectory() = default;
  virtual std::vector<TimeZoneEntry> entries() = 0;
};

// Windows cuts the zone names of its time-zone information to this many
// UTF-16 units.
inline constexpr std::size_t kZoneNameUnits = 31;

// The abbreviations for the zone names that the time-zone information gives:
// the table by the standard name; else the table by the key of the directory
// entry that shows those names; else the capital letters A-Z of each name.
// The directory is read only when the table does not know the name.
ZoneAbbreviations resolveZoneAbbreviations(std::string_view standardName, std::string_view daylightName,
                                           TimeZoneDirectory& directory);

// The letters A-Z of `name`, in order.
std::string capitalLetters(std::string_view name);

}  // namespace platform
