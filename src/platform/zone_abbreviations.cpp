#include "platform/zone_abbreviations.h"

#include <algorithm>
#include <iterator>

#include "text/utf.h"

namespace platform {
namespace {

constexpr ZoneTableRow kZoneTable[] = {
#include "platform/zone_abbreviations.inc"
};
constexpr bool byName(const ZoneTableRow& a, const ZoneTableRow& b) { return a.zoneKeyName < b.zoneKeyName; }
static_assert(std::is_sorted(std::begin(kZoneTable), std::end(kZoneTable), byName),
              "the zone table is searched by halving");

// What the time-zone information holds of a display name: its first
// kZoneNameUnits UTF-16 units.
std::string asZoneInformationName(std::string_view displayName) {
  const std::optional<std::u16string> units = text::wtf8ToUtf16(displayName);
  if (!units || units->size() <= kZoneNameUnits) return std::string(displayName);
  return text::utf16ToWtf8(std::u16string_view(*units).substr(0, kZoneNameUnits));
}

std::optional<std::string> directoryKeyFor(std::string_view standardName, std::string_view daylightName,
                                           TimeZoneDirectory& directory) {
  const std::vector<TimeZoneEntry> entries = directory.entries();
  // The standard name identifies a zone; the daylight name is the fallback
  // for a system whose standard names were edited or are missing.
  if (!standardName.empty()) {
    for (const TimeZoneEntry& entry : entries) {
      if (asZoneInformationName(entry.standardName) == standardName) return entry.keyName;
    }
  }
  if (!daylightName.empty()) {
    for (const TimeZoneEntry& entry : entries) {
      if (asZoneInformationName(entry.daylightName) == daylightName) return entry.keyName;
    }
  }
  return std::nullopt;
}

}  // namespace

std::span<const ZoneTableRow> zoneTable() { return kZoneTable; }

std::optional<ZoneAbbreviations> tableAbbreviations(std::string_view zoneKeyName) {
  const auto* end = std::end(kZoneTable);
  const auto* row = std::lower_bound(std::begin(kZoneTable), end, zoneKeyName,
                                     [](const ZoneTableRow& r, std::string_view name) { return r.zoneKeyName < name; });
  if (row == end || row->zoneKeyName != zoneKeyName) return std::nullopt;
  return ZoneAbbreviations{std::string(row->standard), std::string(row->daylight)};
}

ZoneAbbreviations resolveZoneAbbreviations(std::string_view standardName, std::string_view daylightName,
                                           TimeZoneDirectory& directory) {
  if (std::optional<ZoneAbbreviations> found = tableAbbreviations(standardName)) return *found;
  if (const std::optional<std::string> key = directoryKeyFor(standardName, daylightName, directory)) {
    if (std::optional<ZoneAbbreviations> found = tableAbbreviations(*key)) return *found;
  }
  return ZoneAbbreviations{capitalLetters(standardName), capitalLetters(daylightName)};
}

std::string capitalLetters(std::string_view name) {
  std::string letters;
  std::copy_if(name.begin(), name.end(), std::back_inserter(letters), [](char c) { return c >= 'A' && c <= 'Z'; });
  return letters;
}

}  // namespace platform
