#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "text/format.h"
#include "text/quote.h"
#include "text/utf.h"

namespace {

using text::utf16ToWtf8;
using text::wtf8ToUtf16;

TEST(Utf16ToWtf8, EncodesUnitsPairsAndLoneSurrogates) {
  struct Case {
    std::u16string units;
    std::string bytes;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00e9", "\xc3\xa9"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string(1, char16_t(0xD800)), "\xed\xa0\x80"},                             // lone high surrogate
      {std::u16string(1, char16_t(0xDFFF)), "\xed\xbf\xbf"},                             // lone low surrogate
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xed\xb0\x80\xed\xa0\x80"},  // reversed pair
      {std::u16string{u'a', char16_t(0xD83D)}, "a\xed\xa0\xbd"},                         // high surrogate at the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16ToWtf8(c.units), c.bytes);
    EXPECT_EQ(wtf8ToUtf16(c.bytes), c.units);
  }
}

TEST(Utf16ToWtf8, StopsAtTheFirstNulUnit) {
  const std::u16string units(u"ab\0cd", 5);
  EXPECT_EQ(utf16ToWtf8(units), "ab");
}

TEST(Wtf8ToUtf16, RefusesTextWithANulByte) {
  EXPECT_EQ(wtf8ToUtf16(std::string("ab\0c", 4)), std::nullopt);
  EXPECT_EQ(wtf8ToUtf16(std::string(1, '\0')), std::nullopt);
}

TEST(Wtf8ToUtf16, TurnsInvalidBytesIntoReplacementCharacters) {
  EXPECT_EQ(wtf8ToUtf16("a\xff"
                        "b"),
            u"a\uFFFDb");
  EXPECT_EQ(wtf8ToUtf16("\xc0\x80"), u"\uFFFD\uFFFD");  // overlong NUL is not a NUL
  EXPECT_EQ(wtf8ToUtf16("\xe2\x82"), u"\uFFFD\uFFFD");  // truncated
}

TEST(Wtf8RoundTrip, EveryUnitSequenceWithoutNulSurvives) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> unit(1, 0xFFFF);
  std::uniform_int_distribution<int> surrogate(0xD800, 0xDFFF);
  for (int round = 0; round < 2000; ++round) {
    std::u16string units;
    for (int i = 0; i < 12; ++i) units.push_back(static_cast<char16_t>(round % 2 ? surrogate(random) : unit(random)));
    EXPECT_EQ(wtf8ToUtf16(utf16ToWtf8(units)), units);
  }
}

// A string for a report that takes at most so many UTF-16 units: cut only
// between whole characters, and between the two halves of no pair.
TEST(Wtf8PrefixWithinUtf16Units, CutsAtAWholeCharacterThatStillFits) {
  const struct {
    std::string text;
    std::size_t units;
    std::size_t bytes;
  } cases[] = {
      {"", 3, 0},
      {"abc", 0, 0},
      {"abc", 2, 2},
      {"abc", 5, 3},
      {"a\xc3\xa9"
       "b",
       2, 3},                       // a two-byte character is one unit
      {"a\xe2\x82\xac", 2, 4},      // and so is a three-byte one
      {"a\xf0\x9d\x84\x9e", 2, 1},  // U+1D11E takes two: left out whole
      {"a\xf0\x9d\x84\x9e", 3, 5},
      {"a\xed\xa0\xb4\xed\xb4\x9e", 2, 1},  // a high and a low surrogate alone make one pair too
      {"a\xed\xa0\xb4\xed\xb4\x9e", 3, 7},
      {"a\xed\xa0\xb4"
       "b",
       2, 4},                               // a lone high surrogate is one unit
      {"a\xed\xb4\x9e\xed\xa0\xb4", 2, 4},  // a low then a high are no pair
      {"a\xff\xfe"
       "b",
       2, 2},  // each invalid byte is one U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::wtf8PrefixWithinUtf16Units(c.text, c.units), c.bytes) << c.text << " in " << c.units;
  }
  // Whatever the units, the cut converts to the longest start of them that
  // fits and ends between two characters.
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> unit(1, 0xFFFF);
  std::uniform_int_distribution<int> surrogate(0xD800, 0xDFFF);
  for (int round = 0; round < 500; ++round) {
    std::u16string units;
    for (int i = 0; i < 10; ++i) units.push_back(static_cast<char16_t>(i % 2 ? surrogate(random) : unit(random)));
    const std::string bytes = utf16ToWtf8(units);
    for (std::size_t limit = 0; limit <= units.size(); ++limit) {
      const std::u16string kept = wtf8ToUtf16(bytes.substr(0, text::wtf8PrefixWithinUtf16Units(bytes, limit))).value();
      ASSERT_EQ(kept, units.substr(0, kept.size()));
      const bool splitsAPair = kept.size() + 1 == limit && limit < units.size() && units[kept.size()] >= 0xD800 &&
                               units[kept.size()] <= 0xDBFF && units[kept.size() + 1] >= 0xDC00 &&
                               units[kept.size() + 1] <= 0xDFFF;
      ASSERT_TRUE(kept.size() == limit || splitsAPair) << limit;
    }
  }
}

TEST(CountCharacters, CountsCodePointsAndInvalidBytes) {
  EXPECT_EQ(text::countCharacters(""), 0u);
  EXPECT_EQ(text::countCharacters("abc"), 3u);
  EXPECT_EQ(text::countCharacters("\xc3\xa9t\xc3\xa9"), 3u);
  EXPECT_EQ(text::countCharacters("\xf0\x9f\x98\x80"), 1u);
  EXPECT_EQ(text::countCharacters("a\xff\xfe"), 3u);
  EXPECT_EQ(text::countCharacters("\xed\xa0\x80"), 3u);  // a surrogate is not valid UTF-8
}

TEST(Quote, FollowsTheEscapeRules) {
  struct Case {
    std::string input;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"main", R"("main")"},
      {"a b:c'd", R"("a b:c'd")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space
      {"\xc2\xad", R"("\u00ad")"},              // soft hyphen
      {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
      {"a\xff"
       "b",
       R"("a\xffb")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xe2\x82", R"("\xe2\x82")"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::quote(c.input), c.quoted) << c.input;
}

TEST(IsPrintable, KnowsTheUnicodeClasses) {
  EXPECT_TRUE(text::isPrintable(U' '));
  EXPECT_TRUE(text::isPrintable(U'~'));
  EXPECT_TRUE(text::isPrintable(0x0301));   // combining acute accent (mark)
  EXPECT_TRUE(text::isPrintable(0x4E00));   // inside a CJK range of the database
  EXPECT_TRUE(text::isPrintable(0x1F600));  // emoji (symbol)
  EXPECT_FALSE(text::isPrintable(0x3000));  // ideographic space (separator)
  EXPECT_FALSE(text::isPrintable(0x200B));  // zero width space (format)
  EXPECT_FALSE(text::isPrintable(0xE000));  // private use
  EXPECT_FALSE(text::isPrintable(0x0378));  // unassigned
  EXPECT_FALSE(text::isPrintable(0x10FFFF));
}

struct NamedError {
  std::string text() const { return "the error text"; }
};

TEST(Format, FillsEachVerb) {
  EXPECT_EQ(text::format("Notifications key count: %d", std::uint32_t{4294967295u}),
            "Notifications key count: 4294967295");
  EXPECT_EQ(text::format("%d", std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808");
  EXPECT_EQ(text::format("bad flag syntax: %s", "---cleanup"), "bad flag syntax: ---cleanup");
  EXPECT_EQ(text::format("invalid boolean value %q for -%s: %v", "", "cleanup", "parse error"),
            R"(invalid boolean value "" for -cleanup: parse error)");
  EXPECT_EQ(text::format("can't be opened: %v", NamedError{}), "can't be opened: the error text");
  EXPECT_EQ(text::format("%v and %v", true, false), "true and false");
  EXPECT_EQ(text::format("100%% of %d", 3), "100% of 3");
  EXPECT_EQ(text::format("no verbs"), "no verbs");
}

// A pattern only known at run time keeps the run-time rules: a verb without
// its argument shows so, and an argument past the last verb is left out.
TEST(Format, APatternKnownAtRunTimeShowsAMissingArgument) {
  const text::FormatArg one[] = {1};
  EXPECT_EQ(text::vformat("%d and %d", one), "1 and %!d(MISSING)");
  const text::FormatArg two[] = {1, 2};
  EXPECT_EQ(text::vformat("%d", two), "1");
  EXPECT_EQ(text::vformat("50% %x%", two), "50% %x%");
}

// The check that format() makes of its pattern when the program is built;
// tests/format_check/ shows such calls failing to compile.
using text::ArgClass;
using text::FormatProblem;

template <class... Args>
constexpr FormatProblem problemOf(std::string_view pattern) {
  constexpr std::array<ArgClass, sizeof...(Args)> classes{text::argClassOf<Args>()...};
  return text::formatProblem(pattern, classes);
}

static_assert(problemOf<>("plain, 100%% sure") == FormatProblem::none);
static_assert(problemOf<int, std::uint32_t, char[6], std::string, NamedError, bool>("%d %d %s %q %v %v") ==
              FormatProblem::none);
static_assert(problemOf<std::string_view, const char*, std::int64_t>("%v %v %v") == FormatProblem::none);
static_assert(problemOf<int>("%d and %d") == FormatProblem::moreVerbsThanArguments);
static_assert(problemOf<>("%v") == FormatProblem::moreVerbsThanArguments);
static_assert(problemOf<int, int>("%d") == FormatProblem::moreArgumentsThanVerbs);
static_assert(problemOf<int>("100%%") == FormatProblem::moreArgumentsThanVerbs);
static_assert(problemOf<std::string>("%d") == FormatProblem::percentDWithoutAnInteger);
static_assert(problemOf<bool>("%d") == FormatProblem::percentDWithoutAnInteger);
static_assert(problemOf<NamedError>("%d") == FormatProblem::percentDWithoutAnInteger);
static_assert(problemOf<int>("%s") == FormatProblem::percentSOrQWithoutText);
static_assert(problemOf<bool>("%q") == FormatProblem::percentSOrQWithoutText);
static_assert(problemOf<int>("%x") == FormatProblem::unknownVerb);
static_assert(problemOf<>("50%") == FormatProblem::unknownVerb);
static_assert(problemOf<>("%") == FormatProblem::unknownVerb);
// In the order the pattern is read: the kind before a later missing argument.
static_assert(problemOf<int>("%s %d") == FormatProblem::percentSOrQWithoutText);

TEST(OsErrorText, FallsBackToTheCode) { EXPECT_EQ(platform::OsError{1234}.text(), "winapi error #1234"); }

}  // namespace
