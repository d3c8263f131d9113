// What the kit reads from other programs: their output as text, whatever
// its encoding, and an event as wevtutil renders it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  EXPECT_EQ(event->message, "hivetrim trimmed the Notifications key: 600 values before cleaning, 500 values now.");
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
