#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "fake_platform.h"
#include "logging/layouts.h"
#include "text/utf.h"

namespace {

using logging::Level;
using logging::Record;

const platform::LocalTime kMarchFifth{{2024, 3, 5, 9, 7, 41, 250}, "CET", 60};

Record record(Level level, std::string message, logging::Fields fields = {{"event", "main"}}) {
  return Record{kMarchFifth, level, std::move(message), std::move(fields)};
}

std::string colouredOf(const Record& r) { return logging::colouredLine(r); }

TEST(WorkedExamples, PlainLineOfTheCountRecord) {
  const std::string line = logging::plainLine(record(Level::info, "Notifications key count: 500"));
  EXPECT_EQ(line, "time=\"05 Mar 24 09:07 CET\" level=info msg=\"Notifications key count: 500\" event=main\n");
  EXPECT_EQ(line.size(), 84u);
}

TEST(WorkedExamples, ColouredLineOfTheCountRecord) {
  const std::string line = colouredOf(record(Level::info, "Notifications key count: 500"));
  EXPECT_EQ(line, "\x1b[36mINFO\x1b[0m[05 Mar 24 09:07 CET] Notifications key count: 500" + std::string(18, ' ') +
                      "\x1b[36mevent\x1b[0m=main\n");
  EXPECT_EQ(line.size(), 101u);
}

TEST(TimeStamp, DayMonthYearHourMinuteAndZone) {
  struct Case {
    platform::LocalTime time;
    std::string expected;
  };
  const Case cases[] = {
      {kMarchFifth, "05 Mar 24 09:07 CET"},
      {{{2023, 12, 31, 23, 59, 59, 999}, "CEST", 120}, "31 Dec 23 23:59 CEST"},
      {{{2000, 1, 1, 0, 0, 0, 0}, "JST", 540}, "01 Jan 00 00:00 JST"},
      {{{2105, 7, 9, 12, 30, 0, 0}, "+01", 60}, "09 Jul 05 12:30 +01"},
      // No abbreviation: the offset from UTC stands in.
      {{{2024, 3, 5, 14, 37, 0, 0}, "", 330}, "05 Mar 24 14:37 +0530"},
      {{{2024, 3, 5, 5, 37, 0, 0}, "", -210}, "05 Mar 24 05:37 -0330"},
      {{{2024, 3, 5, 9, 7, 0, 0}, "", 0}, "05 Mar 24 09:07 +0000"},
      {{{2024, 3, 5, 9, 7, 0, 0}, "", -600}, "05 Mar 24 09:07 -1000"},
      {{{2024, 3, 5, 9, 7, 0, 0}, "", 765}, "05 Mar 24 09:07 +1245"},
  };
  for (const Case& c : cases) EXPECT_EQ(logging::formatTimeStamp(c.time), c.expected);
}

TEST(TimeStamp, EveryMonthHasItsEnglishAbbreviation) {
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int month = 1; month <= 12; ++month) {
    const platform::LocalTime time{{2024, month, 10, 8, 5, 0, 0}, "UTC", 0};
    EXPECT_EQ(logging::formatTimeStamp(time), std::string("10 ") + months[month - 1] + " 24 08:05 UTC");
  }
}

TEST(Levels, WordsTextsAndColours) {
  struct Case {
    Level level;
    const char* word;
    const char* text;
    int colour;
  };
  const Case cases[] = {
      {Level::panic, "panic", "PANI", 31},     {Level::fatal, "fatal", "FATA", 31}, {Level::error, "error", "ERRO", 31},
      {Level::warning, "warning", "WARN", 33}, {Level::info, "info", "INFO", 36},   {Level::debug, "debug", "DEBU", 37},
      {Level::trace, "trace", "TRAC", 37},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logging::levelWord(c.level), c.word);
    EXPECT_EQ(logging::levelText(c.level), c.text);
    EXPECT_EQ(logging::levelColour(c.level), c.colour);
    const std::string colour = std::to_string(c.colour);
    EXPECT_EQ(logging::plainLine(record(c.level, "m", {})),
              std::string("time=\"05 Mar 24 09:07 CET\" level=") + c.word + " msg=m\n");
    EXPECT_EQ(colouredOf(record(c.level, "m", {{"k", "v"}})),
              "\x1b[" + colour + "m" + c.text + "\x1b[0m[05 Mar 24 09:07 CET] m" + std::string(43, ' ') + "  \x1b[" +
                  colour + "mk\x1b[0m=v\n");
  }
}

TEST(ValueText, BareOnlyForTheSafeCharacters) {
  struct Case {
    std::string value;
    std::string expected;
  };
  const Case cases[] = {
      {"main", "main"},
      {"", ""},
      {"a-b.c_d/e@f^g+h09AZ", "a-b.c_d/e@f^g+h09AZ"},
      {"two words", "\"two words\""},
      {"key:value", "\"key:value\""},
      {"it's", "\"it's\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"a=b", "\"a=b\""},
      {"Z\xc3\xbcrich", "\"Z\xc3\xbcrich\""},        // printable non-ASCII stays as it is
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // U+1F600, a symbol
      {"no\xc2\xa0"
       "break",
       "\"no\\u00a0break\""},  // U+00A0 is not printable
      {"soft\xc2\xad"
       "hyphen",
       "\"soft\\u00adhyphen\""},                // nor is U+00AD
      {"\xee\x80\x80", "\"\\ue000\""},          // private use
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // a format character above U+FFFF
      {"bad\xff"
       "byte",
       "\"bad\\xffbyte\""},
      {"\xc3", "\"\\xc3\""},  // a sequence cut short
      {"tab\there", "\"tab\\there\""},
      {"\a\b\f\n\r\v", "\"\\a\\b\\f\\n\\r\\v\""},
      {std::string("nul\0", 4), "\"nul\\x00\""},
      {"\x1b\x7f", "\"\\x1b\\x7f\""},
  };
  for (const Case& c : cases) {
    std::string out = "k=";
    logging::appendValueText(out, c.value);
    EXPECT_EQ(out, "k=" + c.expected) << c.value;
  }
}

TEST(PlainLayout, MessagesAreValuesToo) {
  struct Case {
    std::string message;
    std::string expectedMsgPart;
  };
  const Case cases[] = {
      {"", ""},  // no msg entry at all
      {"done", " msg=done"},
      {"done\n", " msg=\"done\\n\""},
      {"two\nlines\n\n", " msg=\"two\\nlines\\n\\n\""},
      {"Notifications key count: 500", " msg=\"Notifications key count: 500\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logging::plainLine(record(Level::info, c.message)),
              "time=\"05 Mar 24 09:07 CET\" level=info" + c.expectedMsgPart + " event=main\n")
        << c.message;
    EXPECT_EQ(logging::plainLine(record(Level::info, c.message, {})),
              "time=\"05 Mar 24 09:07 CET\" level=info" + c.expectedMsgPart + "\n")
        << c.message;
  }
}

TEST(Layouts, LeaveTheRecordAsItIs) {
  const Record original = record(Level::info, "done\n", {{"msg", "x"}});
  Record copy = original;
  fakes::FakeConsole console;
  (void)logging::plainLayout(console)->format(copy);
  (void)logging::colouredLayout(console)->format(copy);
  EXPECT_EQ(copy.message, original.message);
  EXPECT_EQ(copy.fields, original.fields);
}

TEST(FieldPreparation, ClashingKeysMoveAndKeysSortByBytes) {
  const logging::Fields fields{
      {"msg", "clash"}, {"event", "main"}, {"time", "t"}, {"level", "l"}, {"\xc3\xa9t\xc3\xa9", "summer"},
      {"Zone", "z"},    {"zone", "y"},
  };
  EXPECT_EQ(logging::plainLine(record(Level::info, "hello", fields)),
            "time=\"05 Mar 24 09:07 CET\" level=info msg=hello Zone=z event=main fields.level=l fields.msg=clash "
            "fields.time=t zone=y \xc3\xa9t\xc3\xa9=summer\n");
  EXPECT_EQ(colouredOf(record(Level::info, "hello", {{"msg", "clash"}, {"event", "main"}})),
            "\x1b[36mINFO\x1b[0m[05 Mar 24 09:07 CET] hello" + std::string(39, ' ') +
                "  \x1b[36mevent\x1b[0m=main \x1b[36mfields.msg\x1b[0m=clash\n");
}

TEST(FieldPreparation, AMovedFieldReplacesOneAlreadyUnderItsNewName) {
  EXPECT_EQ(logging::preparedFields({{"msg", "moved"}, {"fields.msg", "there"}}),
            (logging::Fields{{"fields.msg", "moved"}}));
  const logging::Fields original{{"time", "t"}};
  EXPECT_EQ(logging::preparedFields(original), (logging::Fields{{"fields.time", "t"}}));
  EXPECT_EQ(original, (logging::Fields{{"time", "t"}}));
}

TEST(ColouredLayout, PadsTheMessageTo44Characters) {
  struct Case {
    std::string message;
    std::size_t padding;
  };
  const Case cases[] = {
      {"", 44},
      {"Notifications key count: 500", 16},
      {"Notifications key count before cleaning: 500", 0},   // 44 characters
      {"Notifications key count before cleaning: 1234", 0},  // 45: written whole
      // 40 characters, two of them two-byte letters.
      {"Notifications k\xc3\xa9y count b\xc3\xa9"
       "fore cleaning!",
       4},
      // 3 characters of 4 bytes each, and one invalid byte counted as one.
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xff", 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colouredOf(record(Level::info, c.message)), "\x1b[36mINFO\x1b[0m[05 Mar 24 09:07 CET] " + c.message +
                                                              std::string(c.padding, ' ') +
                                                              "  \x1b[36mevent\x1b[0m=main\n")
        << c.message;
  }
}

TEST(ColouredLayout, ShowsTheMessageWithoutOneTrailingLineFeed) {
  struct Case {
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"done\n", "done"}, {"done\n\n", "done\n"},  // the one left breaks the console line
      {"\n", ""},         {"line\nbreak", "line\nbreak"}, {"done\r\n", "done\r"},
  };
  for (const Case& c : cases) {
    const std::string line = logging::colouredLine(record(Level::info, c.message, {}));
    const std::size_t padding = 44 - text::countCharacters(c.shown);
    EXPECT_EQ(line, "\x1b[36mINFO\x1b[0m[05 Mar 24 09:07 CET] " + c.shown + std::string(padding, ' ') + " \n")
        << c.message;
  }
}

TEST(ColouredLayout, WritesTheMessageRawAndQuotesOnlyValues) {
  EXPECT_EQ(colouredOf(record(Level::warning, "a \"raw\" message: \xc2\xa0", {{"where", "C:\\tools"}})),
            "\x1b[33mWARN\x1b[0m[05 Mar 24 09:07 CET] a \"raw\" message: \xc2\xa0" + std::string(26, ' ') +
                "  \x1b[33mwhere\x1b[0m=\"C:\\\\tools\"\n");
}

TEST(ColouredLayout, AFatalRecordLongerThanTheFieldHasNoPadding) {
  EXPECT_EQ(colouredOf(record(Level::fatal, "Notifications key can't be opened: Access is denied.")),
            "\x1b[31mFATA\x1b[0m[05 Mar 24 09:07 CET] Notifications key can't be opened: Access is denied.  "
            "\x1b[31mevent\x1b[0m=main\n");
}

TEST(ConsoleModeSwitch, EachLayoutSwitchesOnItsFirstRecordOnly) {
  fakes::FakeConsole console;
  const std::unique_ptr<logging::Layout> plain = logging::plainLayout(console);
  const std::unique_ptr<logging::Layout> coloured = logging::colouredLayout(console);
  EXPECT_EQ(console.modeSwitches(), 0);  // making a layout switches nothing
  const Record r = record(Level::info, "one");
  EXPECT_EQ(plain->format(r), logging::plainLine(r));
  EXPECT_EQ(console.modeSwitches(), 1);
  plain->format(r);
  EXPECT_EQ(console.modeSwitches(), 1);
  EXPECT_EQ(coloured->format(r), logging::colouredLine(r));
  EXPECT_EQ(console.modeSwitches(), 2);
  coloured->format(r);
  plain->format(r);
  EXPECT_EQ(console.modeSwitches(), 2);
  EXPECT_EQ(console.errorWrites(), 0);  // the layouts only make text
}

TEST(ConsoleModeSwitch, TwoFirstRecordsAtOnceSwitchOnce) {
  fakes::FakeConsole console;
  const std::unique_ptr<logging::Layout> layout = logging::plainLayout(console);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&layout] { (void)layout->format(record(Level::info, "first")); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(console.modeSwitches(), 1);
}

}  // namespace
