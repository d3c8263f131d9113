#include "text/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line_cases.h"

namespace {

using Arguments = std::vector<std::string>;
using text::splitCommandLine;

TEST(SplitCommandLine, FollowsTheDocumentedRules) {
  for (const support::CommandLineCase& c : support::kCommandLineCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(splitCommandLine(c.line), c.arguments);
  }
}

TEST(SplitCommandLine, AnEmptyLineGivesNoElementForTheCallerToFill) {
  EXPECT_THAT(splitCommandLine(""), testing::IsEmpty());
}

TEST(SplitCommandLine, AnyNonEmptyLineHasAProgramName) {
  // A blank-only line has an empty element 0 and nothing after it.
  for (const char* line : {" ", "\t", " \t  "}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(splitCommandLine(line), Arguments{""});
  }
}

TEST(SplitCommandLine, KeepsEveryByteOfLongerSequencesAsItIs) {
  // é, a lone surrogate (WTF-8) and an emoji: none of their bytes is a blank,
  // a quote or a backslash, whatever their value.
  const std::string e = "\xc3\xa9";
  const std::string lone = "\xed\xa0\x80";
  const std::string emoji = "\xf0\x9f\x98\x80";
  EXPECT_EQ(splitCommandLine("\"C:\\" + e + "\\x.exe\" " + lone + " \"" + emoji + " " + e + "\"\\\\\\\"" + lone),
            (Arguments{"C:\\" + e + "\\x.exe", lone, emoji + " " + e + "\\\"" + lone}));
}

}  // namespace
