#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/zone_abbreviations.h"

namespace {

using platform::TimeZoneEntry;
using platform::ZoneAbbreviations;

// A Time Zones key as a system in another language shows it.
class FakeTimeZoneDirectory final : public platform::TimeZoneDirectory {
 public:
  std::vector<TimeZoneEntry> entries() override {
    ++reads;
    return entries_;
  }

  std::vector<TimeZoneEntry> entries_{
      {"W. Europe Standard Time", "Mitteleurop\xc3\xa4ische Zeit", "Mitteleurop\xc3\xa4ische Sommerzeit"},
      {"Tokyo Standard Time", "\xe6\x9d\xb1\xe4\xba\xac (\xe6\xa8\x99\xe6\xba\x96\xe6\x99\x82)",
       "\xe6\x9d\xb1\xe4\xba\xac (\xe5\xa4\x8f\xe6\x99\x82\xe9\x96\x93)"},
      {"UTC", "Coordinated Universal Time", "Coordinated Universal Time"},
      {"Morocco Standard Time", "Heure normale du Maroc", "Heure d'\xc3\xa9t\xc3\xa9 du Maroc"},
      // 37 characters: the time-zone information holds only the first 31.
      {"Cen. Australia Standard Time", "Hora padr\xc3\xa3o da Austr\xc3\xa1lia Central (SA)",
       "Hora de ver\xc3\xa3o da Austr\xc3\xa1lia Central"},
      {"Made Up Standard Time", "Made Up Standard Time", "Made Up Daylight Time"},
  };
  int reads = 0;
};

TEST(ZoneTable, GivesTheKnownPairs) {
  struct Case {
    const char* zone;
    ZoneAbbreviations expected;
  };
  const Case cases[] = {
      {"W. Europe Standard Time", {"CET", "CEST"}},
      {"GMT Standard Time", {"GMT", "BST"}},
      {"Tokyo Standard Time", {"JST", "JST"}},
      {"UTC", {"UTC", "UTC"}},
      {"Morocco Standard Time", {"+00", "+01"}},
      {"Central Europe Standard Time", {"CET", "CEST"}},
      {"Eastern Standard Time", {"EST", "EDT"}},
      {"AUS Eastern Standard Time", {"AEST", "AEDT"}},  // summer in January
      {"India Standard Time", {"IST", "IST"}},
      {"Afghanistan Standard Time", {"+0430", "+0430"}},
      {"Dateline Standard Time", {"-12", "-12"}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::tableAbbreviations(c.zone), c.expected) << c.zone;
}

TEST(ZoneTable, KnowsOnlyExactNames) {
  for (const char* name : {"", "W. Europe", "w. europe standard time", "W. Europe Standard Time ", "UTC+01",
                           "W. Europe Daylight Time", "Mitteleurop\xc3\xa4ische Zeit"}) {
    EXPECT_EQ(platform::tableAbbreviations(name), std::nullopt) << name;
  }
}

TEST(ZoneTable, HoldsEveryWindowsZoneOnce) {
  const auto table = platform::zoneTable();
  EXPECT_EQ(table.size(), 139u);
  EXPECT_EQ(std::count_if(table.begin(), table.end(),
                          [](const platform::ZoneTableRow& row) {
                            return row.standard.front() == '+' || row.standard.front() == '-';
                          }),
            79);
  EXPECT_TRUE(std::adjacent_find(table.begin(), table.end(), [](const auto& a, const auto& b) {
                return a.zoneKeyName >= b.zoneKeyName;
              }) == table.end());
  for (const platform::ZoneTableRow& row : table) {
    EXPECT_FALSE(row.standard.empty()) << row.zoneKeyName;
    EXPECT_FALSE(row.daylight.empty()) << row.zoneKeyName;
    EXPECT_EQ(platform::tableAbbreviations(row.zoneKeyName),
              (ZoneAbbreviations{std::string(row.standard), std::string(row.daylight)}));
  }
}

TEST(ZoneResolution, TableFirstThenTheRegistryThenCapitalLetters) {
  struct Case {
    const char* standardName;
    const char* daylightName;
    ZoneAbbreviations expected;
  };
  const Case cases[] = {
      {"W. Europe Standard Time", "W. Europe Daylight Time", {"CET", "CEST"}},
      {"Mitteleurop\xc3\xa4ische Zeit", "Mitteleurop\xc3\xa4ische Sommerzeit", {"CET", "CEST"}},
      {"\xe6\x9d\xb1\xe4\xba\xac (\xe6\xa8\x99\xe6\xba\x96\xe6\x99\x82)", "", {"JST", "JST"}},
      {"Coordinated Universal Time", "Coordinated Universal Time", {"UTC", "UTC"}},
      {"Heure normale du Maroc", "Heure d'\xc3\xa9t\xc3\xa9 du Maroc", {"+00", "+01"}},
      // An edited standard name: the daylight name still finds the zone.
      {"Maroc", "Heure d'\xc3\xa9t\xc3\xa9 du Maroc", {"+00", "+01"}},
      // Names as the time-zone information cuts them.
      {"Hora padr\xc3\xa3o da Austr\xc3\xa1lia Centra",
       "Hora de ver\xc3\xa3o da Austr\xc3\xa1lia Cent",
       {"ACST", "ACDT"}},
      {"Hora padr\xc3\xa3o da Austr\xc3\xa1lia", "Hora de ver\xc3\xa3o da Austr\xc3\xa1lia Cent", {"ACST", "ACDT"}},
      // In the registry but not in the table.
      {"Made Up Standard Time", "Made Up Daylight Time", {"MUST", "MUDT"}},
      // Nowhere.
      {"Pacific SA Standard Time X", "Pacific SA Daylight Time X", {"PSASTX", "PSADTX"}},
      {"heure normale", "heure d'\xc3\xa9t\xc3\xa9", {"", ""}},
      {"", "", {"", ""}},
  };
  for (const Case& c : cases) {
    FakeTimeZoneDirectory directory;
    EXPECT_EQ(platform::resolveZoneAbbreviations(c.standardName, c.daylightName, directory), c.expected)
        << c.standardName;
  }
}

TEST(ZoneResolution, ATableNameLeavesTheRegistryUnread) {
  FakeTimeZoneDirectory directory;
  platform::resolveZoneAbbreviations("Tokyo Standard Time", "Tokyo Daylight Time", directory);
  EXPECT_EQ(directory.reads, 0);
  platform::resolveZoneAbbreviations("Coordinated Universal Time", "Coordinated Universal Time", directory);
  EXPECT_EQ(directory.reads, 1);
}

TEST(ZoneResolution, AnUnreadableRegistryLeavesTheCapitalLetters) {
  FakeTimeZoneDirectory directory;
  directory.entries_.clear();
  EXPECT_EQ(platform::resolveZoneAbbreviations("Coordinated Universal Time", "Coordinated Universal Time", directory),
            (ZoneAbbreviations{"CUT", "CUT"}));
}

TEST(CapitalLetters, KeepsOnlyAToZ) {
  EXPECT_EQ(platform::capitalLetters("W. Europe Standard Time"), "WEST");
  EXPECT_EQ(platform::capitalLetters("\xc3\x84gypten Normalzeit"), "N");  // an umlaut is not A-Z
  EXPECT_EQ(platform::capitalLetters("utc+01:00"), "");
}

}  // namespace
