/*
 * Runs command lines through flags::OptionSet over a fake console and environment and checks the
 * settings, the exit status and the text printed. The ProgramOptions tables go through
 * parseProgramOptions, which registers the program's own options, parses and gathers the result in
 * an Outcome. OptionSetTest registers options of its own to look at registration, the order of the
 * listing and failure. An exit arrives as a fakes::ProcessExit exception, except in the death
 * test, whose environment returns from the exit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "flags/option_set.h"
#include "hivetrim/options.h"
#include "program_usage.h"

namespace {

using Arguments = std::vector<std::string>;

// What parsing a command line with the program's four options leaves behind.
struct Outcome {
  std::optional<int> exitStatus;  // empty when the parse returned
  std::string error;              // all of standard error
  std::string output;             // all of standard output
  bool cleanup = false;
  hivetrim::TrimSettings settings;
  std::vector<std::string_view> given;  // the options the parse set
};

// Builds the console, environment, option set and settings anew for each call, so no case sees
// what another one left. The arguments come without the program's name, which the option set is
// given separately.
Outcome parseProgramOptions(const Arguments& arguments) {
  Outcome outcome;
  fakes::FakeConsole console;
  fakes::FakeProcessEnv env;
  flags::OptionSet options("hivetrim.exe", console, env);
  hivetrim::Settings settings;
  // Registering writes the defaults, so it has to come before the parse; an empty command line
  // leaves cleanup on and the counts at 1000, 500 and 100.
  hivetrim::registerOptions(options, settings);
  try {
    options.parse(arguments);
  } catch (const fakes::ProcessExit& exit) {
    outcome.exitStatus = exit.status;
  }
  outcome.cleanup = settings.cleanup;
  outcome.settings = settings.trim;
  outcome.error = console.error();
  outcome.output = console.output();
  for (const hivetrim::Option& option : hivetrim::kOptions) {
    if (options.given(option.name)) outcome.given.push_back(option.name);
  }
  return outcome;
}

// The settings expected after a parse that returns. Options the arguments leave out are listed
// with their defaults.
struct AcceptedCase {
  Arguments arguments;
  bool cleanup;
  std::int64_t countValuesToRead;
  std::int64_t countValuesToSkipKey;
  std::int64_t countValuesInChunks;
};

TEST(ProgramOptions, AcceptedCommandLinesSetTheOptions) {
  // A prefix chooses the base of an integer: 0x7D0 is 7*256 + 13*16 = 2000, and 0500 is octal,
  // 5*64 = 320. Underscores between digits are skipped, so 2_000 is 2000. A repeated option takes
  // its last value. The parse asks only that a number can be read and fits 64 signed bits, so
  // chunks of 0 or -5 get through it; a limit on the size is not its business.
  const AcceptedCase cases[] = {
      {{}, true, 1000, 500, 100},
      // Booleans: a value only after "=", one or two hyphens.
      {{"-cleanup=false"}, false, 1000, 500, 100},
      {{"-cleanup=0"}, false, 1000, 500, 100},
      {{"--cleanup=F"}, false, 1000, 500, 100},
      {{"-cleanup=f"}, false, 1000, 500, 100},
      {{"-cleanup=FALSE"}, false, 1000, 500, 100},
      {{"-cleanup=False"}, false, 1000, 500, 100},
      {{"-cleanup=false", "-cleanup=1"}, true, 1000, 500, 100},
      {{"-cleanup=false", "-cleanup=t"}, true, 1000, 500, 100},
      {{"-cleanup=false", "-cleanup=T"}, true, 1000, 500, 100},
      {{"-cleanup=false", "-cleanup=true"}, true, 1000, 500, 100},
      {{"-cleanup=false", "-cleanup=TRUE"}, true, 1000, 500, 100},
      {{"-cleanup=false", "-cleanup=True"}, true, 1000, 500, 100},
      {{"-cleanup=false", "-cleanup"}, true, 1000, 500, 100},
      {{"-cleanup"}, true, 1000, 500, 100},
      {{"-cleanup=true", "-cleanup"}, true, 1000, 500, 100},
      {{"-cleanup", "-cleanup=false"}, false, 1000, 500, 100},
      // Integers: after "=" or as the next argument, whatever it looks like.
      {{"-count-values-to-read", "2000"}, true, 2000, 500, 100},
      {{"--count-values-to-read", "2000"}, true, 2000, 500, 100},
      {{"-count-values-to-read=2000"}, true, 2000, 500, 100},
      {{"--count-values-to-read=0x7D0"}, true, 2000, 500, 100},
      {{"-count-values-to-read=2_000"}, true, 2000, 500, 100},
      {{"-count-values-to-skip-key=0500"}, true, 1000, 320, 100},
      {{"-count-values-in-chunks=-5"}, true, 1000, 500, -5},
      {{"-count-values-in-chunks=0"}, true, 1000, 500, 0},
      {{"-count-values-in-chunks", "-5"}, true, 1000, 500, -5},
      {{"-count-values-to-read=9223372036854775807"}, true, INT64_MAX, 500, 100},
      {{"-count-values-to-read=-9223372036854775808"}, true, INT64_MIN, 500, 100},
      {{"-count-values-to-read=1", "-count-values-to-read=2"}, true, 2, 500, 100},
      {{"-count-values-to-read", "3", "-count-values-to-skip-key=2", "--count-values-in-chunks", "1", "-cleanup=0"},
       false,
       3,
       2,
       1},
      // A lone "--" at the end ends the options with nothing after them.
      {{"--"}, true, 1000, 500, 100},
      {{"-count-values-to-read=7", "--"}, true, 7, 500, 100},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Outcome outcome = parseProgramOptions(c.arguments);
    // An unexpected exit ends the whole test here, with the error text as the reason; the checks
    // below assume a parse that returned.
    ASSERT_EQ(outcome.exitStatus, std::nullopt) << outcome.error;
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.cleanup, c.cleanup);
    EXPECT_EQ(outcome.settings.countValuesToRead, c.countValuesToRead);
    EXPECT_EQ(outcome.settings.countValuesToSkipKey, c.countValuesToSkipKey);
    EXPECT_EQ(outcome.settings.countValuesInChunks, c.countValuesInChunks);
  }
}

// The message is the first line of standard error alone, without its line feed; the test adds that
// and the listing.
struct RejectedCase {
  Arguments arguments;
  std::string message;
};

TEST(ProgramOptions, RejectedCommandLinesPrintTheMessageAndTheListingAndExitTwo) {
  // Messages name the option with one hyphen even when it was typed with two, and show a tab, a
  // quote or the byte 0xff in the value as an escape. An integer option takes the next argument
  // whatever it is, so -count-values-to-read -h is a bad number and no call for help. After = the
  // next argument isn't taken, even when nothing follows the sign. 08 fails because its leading 0
  // means octal, while 9223372036854775808 is one past the largest signed 64-bit number and gives
  // a range error.
  const RejectedCase cases[] = {
      {{"---cleanup"}, "bad flag syntax: ---cleanup"},
      {{"----"}, "bad flag syntax: ----"},
      {{"-=false"}, "bad flag syntax: -=false"},
      {{"--=false"}, "bad flag syntax: --=false"},
      {{"-="}, "bad flag syntax: -="},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--verbose=1"}, "flag provided but not defined: -verbose"},
      {{"-Cleanup"}, "flag provided but not defined: -Cleanup"},
      {{"-HELP"}, "flag provided but not defined: -HELP"},
      {{"-hh"}, "flag provided but not defined: -hh"},
      {{"-count-values-to-read =5"}, "flag provided but not defined: -count-values-to-read "},
      {{"-x", "-h"}, "flag provided but not defined: -x"},
      {{"-cleanup=yes"}, "invalid boolean value \"yes\" for -cleanup: parse error"},
      {{"--cleanup=yes"}, "invalid boolean value \"yes\" for -cleanup: parse error"},
      {{"-cleanup="}, "invalid boolean value \"\" for -cleanup: parse error"},
      {{"-cleanup=on"}, "invalid boolean value \"on\" for -cleanup: parse error"},
      {{"-cleanup=tRUE"}, "invalid boolean value \"tRUE\" for -cleanup: parse error"},
      {{"-cleanup= true"}, "invalid boolean value \" true\" for -cleanup: parse error"},
      {{"-cleanup==true"}, "invalid boolean value \"=true\" for -cleanup: parse error"},
      {{"-cleanup=\t1"}, "invalid boolean value \"\\t1\" for -cleanup: parse error"},
      {{"-cleanup=\xff"}, "invalid boolean value \"\\xff\" for -cleanup: parse error"},
      {{"-cleanup=maybe", "-h"}, "invalid boolean value \"maybe\" for -cleanup: parse error"},
      {{"-count-values-in-chunks"}, "flag needs an argument: -count-values-in-chunks"},
      {{"--count-values-in-chunks"}, "flag needs an argument: -count-values-in-chunks"},
      {{"-cleanup=false", "-count-values-to-read"}, "flag needs an argument: -count-values-to-read"},
      {{"-count-values-in-chunks", "-cleanup=false"},
       "invalid value \"-cleanup=false\" for flag -count-values-in-chunks: parse error"},
      {{"-count-values-to-read", "-h"}, "invalid value \"-h\" for flag -count-values-to-read: parse error"},
      {{"-count-values-to-read", "--"}, "invalid value \"--\" for flag -count-values-to-read: parse error"},
      {{"-count-values-to-read", ""}, "invalid value \"\" for flag -count-values-to-read: parse error"},
      {{"-count-values-to-skip-key=08"}, "invalid value \"08\" for flag -count-values-to-skip-key: parse error"},
      {{"-count-values-to-read=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -count-values-to-read: value out of range"},
      {{"--count-values-to-read=-9223372036854775809"},
       "invalid value \"-9223372036854775809\" for flag -count-values-to-read: value out of range"},
      {{"-count-values-to-read=", "9223372036854775808"},
       "invalid value \"\" for flag -count-values-to-read: parse error"},
      {{"-count-values-to-read=abc"}, "invalid value \"abc\" for flag -count-values-to-read: parse error"},
      {{"-count-values-to-read=5=6"}, "invalid value \"5=6\" for flag -count-values-to-read: parse error"},
      {{"-count-values-to-read=\"5\""}, "invalid value \"\\\"5\\\"\" for flag -count-values-to-read: parse error"},
      {{"-cleanup=false", "-count-values-to-read=abc"},
       "invalid value \"abc\" for flag -count-values-to-read: parse error"},
      // Every occurrence is checked, and the first failure ends the parse.
      {{"-count-values-to-read=1", "-count-values-to-read=x", "-count-values-to-read=2"},
       "invalid value \"x\" for flag -count-values-to-read: parse error"},
      {{"-count-values-to-read=x", "-y"}, "invalid value \"x\" for flag -count-values-to-read: parse error"},
      // No argument is ignored: the first one after the options is refused,
      // with a hint when it is a boolean word meant as the value of the
      // boolean option before it.
      {{"-cleanup", "false"}, "unexpected argument \"false\": write -cleanup=false to set a boolean option"},
      {{"--cleanup", "FALSE"}, "unexpected argument \"FALSE\": write -cleanup=FALSE to set a boolean option"},
      {{"-cleanup=false", "-cleanup", "0"}, "unexpected argument \"0\": write -cleanup=0 to set a boolean option"},
      {{"-cleanup", "true"}, "unexpected argument \"true\": write -cleanup=true to set a boolean option"},
      {{"-cleanup=true", "false"}, "unexpected argument \"false\""},
      {{"-cleanup", "no"}, "unexpected argument \"no\""},
      {{"-cleanup", "--", "false"}, "unexpected argument \"false\""},
      {{"-count-values-to-read", "5", "false"}, "unexpected argument \"false\""},
      {{"run", "-cleanup=false"}, "unexpected argument \"run\""},
      {{"--", "-cleanup=false"}, "unexpected argument \"-cleanup=false\""},
      {{"--", "--"}, "unexpected argument \"--\""},
      {{"-count-values-to-read=7", "--", "--"}, "unexpected argument \"--\""},
      {{"-", "-cleanup=false"}, "unexpected argument \"-\""},
      {{""}, "unexpected argument \"\""},
      {{"", "-cleanup=false"}, "unexpected argument \"\""},
      {{"/help"}, "unexpected argument \"/help\""},
      {{"x\ty"}, "unexpected argument \"x\\ty\""},
      {{"-cleanup=false", "x", "-count-values-to-read=abc", "-h"}, "unexpected argument \"x\""},
  };
  const std::string usage = expected::programUsage("hivetrim.exe");
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Outcome outcome = parseProgramOptions(c.arguments);
    EXPECT_EQ(outcome.exitStatus, 2);
    EXPECT_EQ(outcome.error, c.message + "\n" + usage);
    EXPECT_EQ(outcome.output, "");
  }
}

TEST(ProgramOptions, AHelpRequestPrintsOnlyTheListingAndExitsZero) {
  // Help works only where the parse gets to it. Valid options may come before it, and what follows
  // is not looked at: -h -x succeeds while -x -h is refused. A value on it is ignored, as in
  // -h=no. -cleanup /? works because a boolean option doesn't take the next argument, which leaves
  // /? as the first argument after the options.
  const Arguments cases[] = {
      {"-h"},
      {"--help"},
      {"-help"},
      {"--h"},
      {"-help=1"},
      {"-h="},
      {"-h=no"},
      {"-cleanup=false", "-h"},
      {"-h", "-x"},
      {"-h", "-cleanup=bad"},
      {"-count-values-to-read", "7", "--help"},
      // Windows' own way to ask, where the options end.
      {"/?"},
      {"/?", "-x"},
      {"-cleanup=false", "/?"},
      {"-cleanup", "/?"},
      {"--", "/?"},
  };
  const std::string usage = expected::programUsage("hivetrim.exe");
  for (const Arguments& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const Outcome outcome = parseProgramOptions(arguments);
    EXPECT_EQ(outcome.exitStatus, 0);
    // The listing goes to standard error even with status 0, and with no message line before it.
    EXPECT_EQ(outcome.error, usage);
    EXPECT_EQ(outcome.output, "");
  }
}

TEST(ProgramOptions, TheListingHasTheExpectedLineLengths) {
  // Characters before each line feed; the header is 10 plus the name.
  const std::string usage = expected::programUsage("hivetrim.exe");
  std::vector<std::size_t> lengths;
  std::size_t start = 0;
  // The length leaves out the line feed, and start then moves past it. For the second line, two
  // blanks and -cleanup make 10.
  for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
    lengths.push_back(end - start);
  }
  EXPECT_EQ(start, usage.size());  // ends with a line feed, no blank line after it
  // The header takes 10 + 12 = 22; then each of the four options has a line for its name and one
  // for its text. The name line of -count-values-in-chunks is 2 + 23 + 4 = 29: two blanks, the
  // hyphen and name, and the word int with a blank before it.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{10 + 12, 10, 48, 29, 58, 27, 61, 31, 52}));
  EXPECT_EQ(usage.find('\r'), std::string::npos);
}

// Starts with no options registered, for tests that bring their own. The set writes to the
// registered variables during a parse, so they must live until the last parse.
class OptionSetTest : public testing::Test {
 protected:
  fakes::FakeConsole console;
  fakes::FakeProcessEnv env;
  bool quiet = false;  // the setting of the -quiet that most tests register
  // The name carries blanks, backslashes and %s, so a listing that treated it as a format string
  // would come out different.
  flags::OptionSet options{"C:\\Program Files\\100%s\\trim.exe", console, env};

  // Turns the exit into a value: empty when the parse returned, else the exit status. It can be
  // called again on the same set, as the test that parses -help after -h does.
  std::optional<int> parse(const Arguments& arguments) {
    try {
      options.parse(arguments);
    } catch (const fakes::ProcessExit& exit) {
      return exit.status;
    }
    return std::nullopt;
  }
};

TEST_F(OptionSetTest, RegisteringWritesTheDefaultAtOnce) {
  // Neither the 7 nor quiet's false is the default, so the first checks can only pass if
  // registering wrote to both variables.
  std::int64_t depth = 7;
  options.registerInt(depth, "depth", -3, "how deep");
  options.registerBool(quiet, "quiet", true, "say less");
  EXPECT_EQ(depth, -3);
  EXPECT_TRUE(quiet);
  ASSERT_EQ(parse({"-depth", "4", "-quiet=false"}), std::nullopt);
  EXPECT_EQ(depth, 4);
  EXPECT_FALSE(quiet);
}

TEST_F(OptionSetTest, GivenNamesTheOptionsTheCommandLineSetEvenToTheirDefaults) {
  std::int64_t depth = 0;
  std::int64_t offset = 0;
  bool loud = false;
  options.registerInt(depth, "depth", 3, "how deep");
  options.registerInt(offset, "offset", 0, "where from");
  options.registerBool(quiet, "quiet", false, "say less");
  options.registerBool(loud, "loud", false, "say more");
  // depth gets 3 and quiet false, which they hold already; being named on the command line is what
  // counts, not a change of value.
  ASSERT_EQ(parse({"-depth", "3", "--quiet=false", "-loud"}), std::nullopt);
  EXPECT_TRUE(options.given("depth"));
  EXPECT_TRUE(options.given("quiet"));
  EXPECT_TRUE(options.given("loud"));
  EXPECT_FALSE(options.given("offset"));
  EXPECT_FALSE(options.given("h"));
  EXPECT_FALSE(options.given("unknown"));
}

TEST_F(OptionSetTest, ListsOptionsInByteOrderWithTheirDefaultsAtRegistration) {
  std::int64_t depth = 0;
  std::int64_t offset = 0;
  std::int64_t floor = 0;
  options.registerBool(quiet, "quiet", false, "say less");
  options.registerInt(offset, "offset", -3, "where from");
  // The first byte, 0xC3, is above all ASCII only when bytes compare as unsigned; as signed chars
  // the name would come first.
  options.registerInt(floor, "\xc3\xa9tage", 2, "sorts after every ASCII name");
  bool ab = false;
  bool aDashB = false;
  bool zeta = false;
  // A hyphen (0x2D) sorts below b (0x62), so a-b comes before ab although ab is registered first.
  options.registerBool(ab, "ab", true, "sorts after a-b");
  options.registerInt(depth, "depth", 0, "how deep");
  options.registerBool(aDashB, "a-b", true, "sorts before ab");
  options.registerBool(zeta, "Zeta", true, "upper case sorts first");

  // The listing shows the defaults, not the values parsed before the request.
  EXPECT_EQ(parse({"-depth=5", "-offset=0", "-quiet", "-Zeta=false", "-h"}), 0);
  // A default of false or 0 isn't shown, so quiet and depth have bare texts, while offset still
  // shows -3 after being parsed to 0. Integer options have int after their name, booleans nothing.
  EXPECT_EQ(console.error(),
            "Usage of C:\\Program Files\\100%s\\trim.exe:\n"
            "  -Zeta\n"
            "    \tupper case sorts first (default true)\n"
            "  -a-b\n"
            "    \tsorts before ab (default true)\n"
            "  -ab\n"
            "    \tsorts after a-b (default true)\n"
            "  -depth int\n"
            "    \thow deep\n"
            "  -offset int\n"
            "    \twhere from (default -3)\n"
            "  -quiet\n"
            "    \tsay less\n"
            "  -\xc3\xa9tage int\n"
            "    \tsorts after every ASCII name (default 2)\n");
}

TEST_F(OptionSetTest, RefusesNamesThatCannotBeTypedOrAreTaken) {
  std::int64_t setting = 0;
  options.registerInt(setting, "depth", 1, "how deep");
  options.registerBool(quiet, "quiet", false, "say less");
  // A name that starts with a hyphen or contains = would clash with the syntax of the command
  // line, and a taken name is refused whichever type either option has.
  for (const char* name : {"", "-x", "--x", "a=b", "=", "depth", "quiet"}) {
    SCOPED_TRACE(name);
    bool other = false;
    EXPECT_THROW(options.registerBool(other, name, false, "usage"), std::logic_error);
    // Passes the variable of depth again with a default of 9. The refusal must come before the
    // default is written, or setting would not still be 1 below.
    EXPECT_THROW(options.registerInt(setting, name, 9, "usage"), std::logic_error);
  }
  EXPECT_EQ(setting, 1);
}

TEST_F(OptionSetTest, AnOptionNamedHIsAnOrdinaryOption) {
  // Starts as true and is registered as false, so true after the parse comes from -h.
  bool h = true;
  options.registerBool(h, "h", false, "not help");
  ASSERT_EQ(parse({"-h"}), std::nullopt);
  EXPECT_TRUE(h);
  EXPECT_EQ(console.error(), "");
  EXPECT_EQ(parse({"-help"}), 0);
}

TEST_F(OptionSetTest, FailPrintsTheMessageVerbatimThenTheListing) {
  options.registerBool(quiet, "quiet", false, "say less");
  try {
    options.fail("100% wrong: -%s");
    FAIL() << "fail returned";
  } catch (const fakes::ProcessExit& exit) {
    EXPECT_EQ(exit.status, 2);
  }
  // The message and the listing are two writes, in this order.
  EXPECT_EQ(console.events(), (std::vector<std::string>{"err:100% wrong: -%s\n",
                                                        "err:Usage of C:\\Program Files\\100%s\\trim.exe:\n"
                                                        "  -quiet\n"
                                                        "    \tsay less\n"}));
}

TEST(OptionSetDeathTest, AnExitThatReturnsStillEndsTheProcess) {
  // Unlike the fake environment, whose exit throws, this one comes back from endProcess.
  struct ReturningEnv final : platform::ProcessEnv {
    std::vector<std::string> arguments() override { return {}; }
    std::optional<std::string> executablePath() override { return std::nullopt; }
    std::string environmentVariable(const std::string&) override { return {}; }

   protected:
    void endProcess(int) override {}
  } env;
  fakes::FakeConsole console;
  flags::OptionSet options("trim", console, env);
  bool quiet = false;
  options.registerBool(quiet, "quiet", false, "say less");
  // Were the parse to go on, it would accept -quiet and return.
  EXPECT_DEATH(options.parse(Arguments{"-x", "-quiet"}), "");
  // A help request asks for an exit just as a failure does and needs the same guarantee.
  // EXPECT_DEATH runs the statement in a child process and fails if it returns.
  EXPECT_DEATH(options.parse(Arguments{"-h", "-quiet"}), "");
}

}  // namespace
