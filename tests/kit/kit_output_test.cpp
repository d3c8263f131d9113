// What the kit reads from other programs: their output as text, whatever
// its encoding, and an event as wevtutil renders it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kit_step.h"

namespace {

std::string utf16(const std::u16string& units, bool marked) {
  std::string bytes = marked ? "\xFF\xFE" : "";
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

TEST(KitOutput, EveryEncodingAProgramWritesIsReadWhole) {
  const std::string text =
      "<Command>C:\\Users\\Ren\xc3\xa9"
      "e\\Gr\xc3\xb6\xc3\x9f"
      "e \xe2\x82\xac \xf0\x9d\x84\x9e</Command>";
  const std::u16string units = u"<Command>C:\\Users\\Ren\u00e9e\\Gr\u00f6\u00dfe \u20ac \U0001D11E</Command>";
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"UTF-16 with its byte-order mark", utf16(units, true), text},
      {"UTF-16 without one", utf16(units, false), text},
      {"UTF-16 with an odd last byte", utf16(units, true) + "x", text},
      {"UTF-8 with its byte-order mark", "\xEF\xBB\xBF" + text, text},
      {"UTF-8", text, text},
      {"ASCII", "status 0\r\n", "status 0\r\n"},
  };
  for (const Case& one : cases) EXPECT_EQ(kit::outputText(one.bytes), one.expected) << one.what;
}

// A record of the log's plain layout: its message ends at its closing quote,
// past the quotes it escapes, and the fields after it are the record's own.
TEST(KitRecord, TheMessageAndTheFieldsOfARecordAreRead) {
  struct Case {
    const char* record;
    const char* message;
    std::map<std::string, std::string> fields;
  };
  const std::vector<Case> cases = {
      {R"(time="04 Jan 27 15:11 CET" level=info msg="Notifications key count: 500" event=main)",
       "Notifications key count: 500",
       {}},
      {R"(time="04 Jan 27 15:11 CET" level=info msg="settings from policy" cleanup=false count-values-to-read=2000 )"
       R"(event=main)",
       "settings from policy",
       {{"cleanup", "false"}, {"count-values-to-read", "2000"}}},
      {R"(time="x" level=fatal msg="policy value v in HKEY_LOCAL_MACHINE\\SOFTWARE can't be used: invalid value )"
       R"(\"a\\\" b=c\": parse error" event=main)",
       R"(policy value v in HKEY_LOCAL_MACHINE\\SOFTWARE can't be used: invalid value \"a\\\" b=c\": parse error)",
       {}},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(kit::messageOf(one.record), one.message) << one.record;
    EXPECT_EQ(kit::fieldsOf(one.record), one.fields) << one.record;
  }
}

// An event as wevtutil qe ... /f:RenderedXml writes it on an English
// Windows; RenderingInfo's Level and Task are in the display language.
const char* const kRendered =
    "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='hivetrim'/>"
    "<EventID Qualifiers='16384'>1000</EventID><Version>0</Version><Level>4</Level><Task>0</Task>"
    "<Opcode>0</Opcode><Keywords>0x80000000000000</Keywords><TimeCreated SystemTime='2026-12-25T03:00:01.0Z'/>"
    "<EventRecordID>812</EventRecordID><Correlation/><Execution ProcessID='0' ThreadID='0'/>"
    "<Channel>Application</Channel><Computer>host</Computer><Security/></System><EventData><Data>600</Data>"
    "<Data>500</Data></EventData><RenderingInfo Culture='en-US'><Message>hivetrim trimmed the Notifications key: 600 "
    "values before cleaning, 500 values now.</Message><Level>Information</Level><Task></Task><Opcode></Opcode>"
    "<Channel></Channel><Provider></Provider><Keywords><Keyword>Classic</Keyword></Keywords></RenderingInfo></Event>";

TEST(KitEvent, TheRenderedEventGivesItsIdItsLevelsNumberAndItsMessage) {
  const std::optional<kit::RenderedEvent> event = kit::readRenderedEvent(kRendered);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->id, 1000U);
  EXPECT_EQ(event->level, 4U);
  EXPECT_EQ(event->record, 812U);
  EXPECT_EQ(event->message, "hivetrim trimmed the Notifications key: 600 values before cleaning, 500 values now.");
}

// wevtutil writes the events one after the other, with no element around
// them; their own elements (EventID, EventData, EventRecordID) start alike.
TEST(KitEvent, EveryEventOfTheOutputIsRead) {
  std::string second = kRendered;
  second.replace(second.find(">812<"), 5, ">813<");
  const std::optional<std::vector<kit::RenderedEvent>> events =
      kit::readRenderedEvents(std::string(kRendered) + "\r\n" + second + "\r\n");
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 2U);
  EXPECT_EQ(events->at(0).record, 812U);
  EXPECT_EQ(events->at(1).record, 813U);
  EXPECT_EQ(events->at(1).id, 1000U);
  EXPECT_THAT(kit::readRenderedEvents(""), testing::Optional(testing::IsEmpty()));
  // An event cut short, or one without its record, is not taken for none.
  EXPECT_FALSE(kit::readRenderedEvents(std::string(kRendered) + second.substr(0, 300)).has_value());
  std::string unnumbered = kRendered;
  unnumbered.erase(unnumbered.find("<EventRecordID>"), 34);
  EXPECT_FALSE(kit::readRenderedEvents(unnumbered).has_value());
}

TEST(KitEvent, TheMessageIsReadInEveryLanguageAndWithItsEscapes) {
  std::string german = kRendered;
  const std::string english = "hivetrim trimmed the Notifications key: 600 values before cleaning, 500 values now.";
  german.replace(
      german.find(english), english.size(),
      "hivetrim ended with a failure: Notifications key can&apos;t be opened: &lt;&#xE9;&#233;&#x1D11E;&gt; &amp;");
  german.replace(german.find("<Level>Information</Level>"), 26, "<Level>Informationen</Level>");
  german.replace(german.find("<Level>4</Level>"), 16, "<Level>2</Level>");
  german.replace(german.find(">1000<"), 6, ">1100<");
  const std::optional<kit::RenderedEvent> event = kit::readRenderedEvent(german);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->id, 1100U);
  EXPECT_EQ(event->level, 2U);
  EXPECT_EQ(event->message,
            "hivetrim ended with a failure: Notifications key can't be opened: <\xc3\xa9\xc3\xa9\xf0\x9d\x84\x9e> &");
}

TEST(KitEvent, AnEventWithoutItsRenderingIsNone) {
  std::string unrendered = kRendered;
  unrendered.erase(unrendered.find("<RenderingInfo"));
  EXPECT_FALSE(kit::readRenderedEvent(unrendered).has_value());
  EXPECT_FALSE(kit::readRenderedEvent("").has_value());
}

}  // namespace
