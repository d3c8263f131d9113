// The settings from the policy key, on the whole program over fakes: where
// each setting comes from (no key, policy, the command line, both), the
// value types and the rules of each option, the limits, a key or a value
// that cannot be read, and what a run with policy logs, reports and costs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hivetrim/options.h"
#include "program_usage.h"
#include "test_support.h"

namespace {

using fakes::ReportedEvent;
using logging::Level;
using platform::EventType;
using platform::PolicyValue;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// More than the default window of 1000 and the default prefix of 500, so the number of values left
// tells the outcomes apart: 500 after a cleaning by the defaults, all 1500 when nothing was
// deleted.
constexpr std::size_t kSeeded = 1500;
// The full path as messages show it. The key itself is opened by the part after the root key.
const std::string kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\hivetrim";

// A PolicyValue is its type, the size of its data in bytes, a number and a text; the helpers fill
// in the one of the last two that the type uses.
PolicyValue dword(std::uint32_t number) { return {platform::kRegDword, 4, number, {}}; }
PolicyValue qword(std::uint64_t number) { return {platform::kRegQword, 8, number, {}}; }
// Registry strings are UTF-16 and end in a zero character, so the size is 2 bytes for each
// character and 2 for the end: 14 for the six characters of 0x3_20. This fits ASCII text only.
PolicyValue sz(const std::string& text) {
  return {platform::kRegSz, static_cast<std::uint32_t>(2 * text.size() + 2), 0, text};
}
// A value with a chosen type and size and no content, for cases where the type or the size alone
// makes it unusable.
PolicyValue ofType(std::uint32_t type, std::uint32_t size) { return {type, size, 0, {}}; }

// Builds the message expected for a policy value that was read but can't serve. Rows whose fault
// lies on the command line spell out their message instead.
std::string unusable(const std::string& name, const std::string& why) {
  return "policy value " + name + " in " + kKey + " can't be used: " + why;
}

using Values = std::vector<std::pair<std::string, PolicyValue>>;

// One whole run over 1,500 values, with the policy values given.
struct PolicyRun : support::FakeProgram {
  // The run takes place in the constructor, after the arguments, the policy and the values are set
  // up, so a test only inspects the result. An empty list of values stands for a machine without
  // the key.
  PolicyRun(const std::vector<std::string>& arguments, const Values& values) {
    env.arguments_ = {"hivetrim.exe"};
    env.arguments_.insert(env.arguments_.end(), arguments.begin(), arguments.end());
    for (const auto& [name, value] : values) policy.setValue(name, value);
    fake.addNumberedValues(kSeeded);
    status = run();
  }

  // The fields of the "settings from policy" records, one entry each.
  std::vector<logging::Fields> policyRecords() const {
    std::vector<logging::Fields> fields;
    // Collects each such record, not just the first, so a duplicate would fail the comparison with
    // a single entry.
    for (const logging::Record& record : recorder.records()) {
      if (record.message == "settings from policy") fields.push_back(record.fields);
    }
    return fields;
  }

  int status = -1;
};

// One row of the table below: what is put on the command line and in policy, and how the run must
// end. Status 0 is a finished run, 1 a policy value that can't be used and 2 a refused command
// line.
struct Case {
  const char* what;
  std::vector<std::string> arguments;
  Values values;
  int status;
  // Equals the kept prefix after a cleaning, and kSeeded when the run only counted or was refused.
  std::size_t valuesLeft;
  // The fields of the one "settings from policy" record (event=main
  // besides), or none when no such record is wanted.
  std::optional<logging::Fields> fromPolicy;
  // The fatal message of status 1, or the message line of status 2.
  std::string failure = "";
};

// Adds the field that the record has besides the settings, so the rows list only what came from
// policy.
logging::Fields withEvent(logging::Fields fields) {
  fields.emplace("event", "main");
  return fields;
}

// With a prefix of 1000 and a window of 2000, 500 of the 1500 values go and 1000 stay. Text
// follows the command line's integer rules: 0x3_20 is 3*256 + 2*16 = 800, and 01_750 is octal, 512
// + 7*64 + 5*8 = 1000. Where prefix and window contradict each other, these rows blame the window,
// with status 1 if it came from policy and 2 otherwise. The exception is a default window below a
// prefix from policy: there the prefix is blamed, with status 1.
const Case kCases[] = {
    // Where the settings come from.
    {"no key", {}, {}, 0, 500, std::nullopt},
    {"policy",
     {},
     {{"count-values-to-skip-key", dword(1000)}, {"count-values-to-read", dword(2000)}},
     0,
     1000,
     withEvent({{"count-values-to-skip-key", "1000"}, {"count-values-to-read", "2000"}})},
    {"command line", {"-count-values-to-skip-key=300"}, {}, 0, 300, std::nullopt},
    {"both, one option: the command line wins",
     {"-count-values-to-skip-key=300"},
     {{"count-values-to-skip-key", dword(1000)}},
     0,
     300,
     std::nullopt},
    {"both, the command line's default value wins too",
     {"-count-values-to-skip-key=500"},
     {{"count-values-to-skip-key", dword(1000)}, {"count-values-to-read", dword(2000)}},
     0,
     500,
     withEvent({{"count-values-to-read", "2000"}})},
    {"both, other options",
     {"-count-values-to-skip-key", "300"},
     {{"count-values-in-chunks", dword(7)}},
     0,
     300,
     withEvent({{"count-values-in-chunks", "7"}})},
    {"a key without the options' values",
     {},
     {{"verbose", dword(1)}, {"count-values-to-keep", dword(9)}},
     0,
     500,
     std::nullopt},
    {"names without regard to case",
     {},
     {{"COUNT-VALUES-TO-SKIP-KEY", dword(800)}},
     0,
     800,
     withEvent({{"count-values-to-skip-key", "800"}})},

    // Value types.
    {"REG_DWORD",
     {},
     {{"count-values-to-skip-key", dword(600)}},
     0,
     600,
     withEvent({{"count-values-to-skip-key", "600"}})},
    {"REG_QWORD",
     {},
     {{"count-values-to-skip-key", qword(700)}},
     0,
     700,
     withEvent({{"count-values-to-skip-key", "700"}})},
    {"REG_SZ by the command line's rules",
     {},
     {{"count-values-to-skip-key", sz("0x3_20")}},
     0,
     800,
     withEvent({{"count-values-to-skip-key", "800"}})},
    {"REG_SZ, octal and underscores",
     {},
     {{"count-values-to-skip-key", sz("01_750")}, {"count-values-to-read", sz("2_000")}},
     0,
     1000,
     withEvent({{"count-values-to-skip-key", "1000"}, {"count-values-to-read", "2000"}})},
    {"cleanup REG_DWORD 0 counts only", {}, {{"cleanup", dword(0)}}, 0, kSeeded, withEvent({{"cleanup", "false"}})},
    {"cleanup REG_QWORD 1 cleans", {}, {{"cleanup", qword(1)}}, 0, 500, withEvent({{"cleanup", "true"}})},
    {"cleanup REG_SZ false", {}, {{"cleanup", sz("false")}}, 0, kSeeded, withEvent({{"cleanup", "false"}})},
    {"cleanup REG_SZ F", {}, {{"cleanup", sz("F")}}, 0, kSeeded, withEvent({{"cleanup", "false"}})},
    {"cleanup REG_SZ 1", {}, {{"cleanup", sz("1")}}, 0, 500, withEvent({{"cleanup", "true"}})},
    {"-cleanup beats a policy of 0", {"-cleanup"}, {{"cleanup", dword(0)}}, 0, 500, std::nullopt},
    {"-cleanup=false beats a policy of 1", {"-cleanup=false"}, {{"cleanup", dword(1)}}, 0, kSeeded, std::nullopt},
    {"REG_BINARY",
     {},
     {{"cleanup", ofType(3, 4)}},
     1,
     kSeeded,
     std::nullopt,
     unusable("cleanup", "its type REG_BINARY is not REG_DWORD, REG_QWORD or REG_SZ")},
    {"REG_EXPAND_SZ",
     {},
     {{"count-values-to-read", PolicyValue{2, 10, 0, {}}}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-to-read", "its type REG_EXPAND_SZ is not REG_DWORD, REG_QWORD or REG_SZ")},
    {"REG_MULTI_SZ",
     {},
     {{"count-values-in-chunks", ofType(7, 8)}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-in-chunks", "its type REG_MULTI_SZ is not REG_DWORD, REG_QWORD or REG_SZ")},
    {"a type the registry does not name",
     {},
     {{"count-values-in-chunks", ofType(0x1234, 4)}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-in-chunks", "its type 4660 is not REG_DWORD, REG_QWORD or REG_SZ")},
    {"a REG_DWORD of 2 bytes",
     {},
     {{"count-values-to-skip-key", ofType(platform::kRegDword, 2)}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-to-skip-key", "its REG_DWORD data is 2 bytes long")},
    {"a REG_QWORD of 4 bytes",
     {},
     {{"count-values-to-skip-key", ofType(platform::kRegQword, 4)}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-to-skip-key", "its REG_QWORD data is 4 bytes long")},
    {"a bad value the command line overrides is never read",
     {"-count-values-to-read=2000"},
     {{"count-values-to-read", ofType(3, 1)}},
     0,
     500,
     std::nullopt},

    // Each option's rules.
    {"cleanup REG_SZ yes",
     {},
     {{"cleanup", sz("yes")}},
     1,
     kSeeded,
     std::nullopt,
     unusable("cleanup", "invalid boolean value \"yes\": parse error")},
    {"cleanup REG_SZ empty",
     {},
     {{"cleanup", sz("")}},
     1,
     kSeeded,
     std::nullopt,
     unusable("cleanup", "invalid boolean value \"\": parse error")},
    {"cleanup REG_DWORD 2",
     {},
     {{"cleanup", dword(2)}},
     1,
     kSeeded,
     std::nullopt,
     unusable("cleanup", "invalid boolean value 2: must be 0 or 1")},
    {"count-values-to-read REG_SZ abc",
     {},
     {{"count-values-to-read", sz("abc")}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-to-read", "invalid value \"abc\": parse error")},
    {"count-values-to-read REG_SZ past the signed range",
     {},
     {{"count-values-to-read", sz("9223372036854775808")}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-to-read", "invalid value \"9223372036854775808\": value out of range")},
    {"count-values-to-skip-key REG_SZ 08",
     {},
     {{"count-values-to-skip-key", sz("08")}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-to-skip-key", "invalid value \"08\": parse error")},
    {"count-values-to-skip-key REG_SZ with a blank",
     {},
     {{"count-values-to-skip-key", sz(" 600")}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-to-skip-key", "invalid value \" 600\": parse error")},
    {"count-values-in-chunks REG_QWORD past the signed range",
     {},
     {{"count-values-in-chunks", qword(UINT64_MAX)}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-in-chunks", "invalid value 18446744073709551615: value out of range")},
    {"count-values-in-chunks REG_QWORD at the top of the signed range",
     {},
     {{"count-values-in-chunks", qword(INT64_MAX)}},
     0,
     500,
     withEvent({{"count-values-in-chunks", "9223372036854775807"}})},

    // The limits, where the refused setting came from.
    {"chunks of 0 from policy",
     {},
     {{"count-values-in-chunks", dword(0)}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-in-chunks", "invalid value 0: must be at least 1")},
    {"a negative kept prefix from policy",
     {},
     {{"count-values-to-skip-key", sz("-1")}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-to-skip-key", "invalid value -1: must not be negative")},
    {"a window below the default prefix from policy",
     {},
     {{"count-values-to-read", dword(400)}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-to-read", "invalid value 400: must not be less than count-values-to-skip-key")},
    {"a prefix from policy above the default window",
     {},
     {{"count-values-to-skip-key", dword(1200)}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-to-skip-key",
              "invalid value 1200: must not be more than count-values-to-read, which is 1000")},
    {"a window from policy below the command line's prefix",
     {"-count-values-to-skip-key=1300"},
     {{"count-values-to-read", dword(1200)}},
     1,
     kSeeded,
     std::nullopt,
     unusable("count-values-to-read", "invalid value 1200: must not be less than count-values-to-skip-key")},
    {"a window on the command line below the prefix from policy",
     {"-count-values-to-read=800"},
     {{"count-values-to-skip-key", dword(1000)}},
     2,
     kSeeded,
     std::nullopt,
     "invalid value \"800\" for flag -count-values-to-read: must not be less than count-values-to-skip-key"},
    {"the default window below a prefix on the command line, beside policy",
     {"-count-values-to-skip-key=1200"},
     {{"count-values-in-chunks", dword(50)}},
     2,
     kSeeded,
     std::nullopt,
     "invalid value \"1000\" for flag -count-values-to-read: must not be less than count-values-to-skip-key"},
    {"chunks of 0 on the command line beside policy",
     {"-count-values-in-chunks=0"},
     {{"count-values-to-skip-key", dword(600)}},
     2,
     kSeeded,
     std::nullopt,
     "invalid value \"0\" for flag -count-values-in-chunks: must be at least 1"},
    {"limits only when cleaning: cleanup from policy",
     {},
     {{"cleanup", dword(0)}, {"count-values-in-chunks", dword(0)}},
     0,
     kSeeded,
     withEvent({{"cleanup", "false"}, {"count-values-in-chunks", "0"}})},
    {"limits only when cleaning: -cleanup=false",
     {"-cleanup=false"},
     {{"count-values-to-skip-key", dword(5000)}},
     0,
     kSeeded,
     withEvent({{"count-values-to-skip-key", "5000"}})},
};

TEST(PolicySettings, EachSettingComesFromTheCommandLineThenPolicyThenTheDefault) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const PolicyRun run(c.arguments, c.values);
    EXPECT_EQ(run.status, c.status) << run.console.error();
    EXPECT_EQ(run.fake.size(), c.valuesLeft);
    if (c.fromPolicy) {
      EXPECT_THAT(run.policyRecords(), ElementsAre(*c.fromPolicy));
    } else {
      // Holds for the failed runs too: a good policy value beside the one that ends the run is not
      // announced first.
      EXPECT_THAT(run.policyRecords(), IsEmpty());
    }
    // One open at most, and at most one read of each option's value.
    EXPECT_LE(run.policy.opens(), 1);
    EXPECT_LE(run.policy.reads().size(), hivetrim::kOptions.size());
    // The key must be closed again however the run ended, refusals included.
    EXPECT_EQ(run.policy.keysOpen(), 0);
    if (c.status == 1) {
      // The same text goes to the fatal record and the event log, and nothing may have been
      // deleted by then. The listing stays away, as the command line isn't at fault.
      EXPECT_EQ(run.onlyFatal(), c.failure);
      EXPECT_THAT(run.eventLog.reported(), ElementsAre(ReportedEvent{EventType::error, 1100, {c.failure}}));
      EXPECT_THAT(run.logLines().back(), HasSubstr("level=fatal"));
      EXPECT_THAT(run.console.error(), Not(HasSubstr("Usage of")));
      EXPECT_EQ(run.fake.counts().deletion, 0u);
    } else if (c.status == 2) {
      // A limit broken by the command line looks like a parse error, even where policy supplied
      // the other number: all of standard error is the message and the listing, with no record, no
      // event and the values not opened.
      EXPECT_EQ(run.console.error(), c.failure + "\n" + expected::programUsage("hivetrim.exe"));
      EXPECT_TRUE(run.recorder.records().empty());
      EXPECT_THAT(run.eventLog.reported(), IsEmpty());
      EXPECT_EQ(run.fake.counts().open, 0u);
    } else {
      EXPECT_EQ(run.onlyFatal(), std::nullopt);
      // Of these runs, those that leave every value are the ones that only count.
      ASSERT_EQ(run.eventLog.reported().size(), 1u);
      EXPECT_EQ(run.eventLog.reported()[0].id, c.valuesLeft == kSeeded ? 1001 : 1000);
    }
  }
}

TEST(PolicySettings, AKeyThatCannotBeReadEndsTheRunWithAFatalRecord) {
  struct Unreadable {
    const char* what;
    void (*arrange)(fakes::FakePolicyStore&);
    std::string message;
  } cases[] = {
      {"the key", [](fakes::FakePolicyStore& policy) { policy.failOpen(platform::kErrorAccessDenied); },
       "policy key " + kKey + " can't be read: Access is denied."},
      {"a value",
       [](fakes::FakePolicyStore& policy) {
         // A readable value beside the unreadable one must not let the run go on with half the
         // policy.
         policy.setDword("count-values-to-skip-key", 600);
         policy.failValue("count-values-to-read", platform::kErrorAccessDenied);
       },
       "policy value count-values-to-read in " + kKey + " can't be read: Access is denied."},
  };
  for (const Unreadable& c : cases) {
    SCOPED_TRACE(c.what);
    support::FakeProgram program;
    program.fake.addNumberedValues(kSeeded);
    c.arrange(program.policy);
    EXPECT_EQ(program.run(), 1);
    EXPECT_EQ(program.onlyFatal(), c.message);
    EXPECT_THAT(program.eventLog.reported(), ElementsAre(ReportedEvent{EventType::error, 1100, {c.message}}));
    EXPECT_THAT(program.console.error(), HasSubstr(c.message));
    EXPECT_THAT(program.console.error(), Not(HasSubstr("Usage of")));
    // Policy is settled before the values are touched, so their store isn't even opened.
    EXPECT_EQ(program.fake.counts().open, 0u);
    EXPECT_EQ(program.fake.size(), kSeeded);
  }
}

// No key, an empty key and a key of other values: the run is today's, byte
// for byte, on every output.
TEST(PolicySettings, WithoutPolicyValuesARunIsAsWithoutTheKey) {
  struct Outputs {
    std::string console;
    std::optional<std::string> log;
    std::vector<ReportedEvent> events;
    int status;
  };
  // Builds and runs a new program for each call, so two runs share no state. The status is taken
  // first because the outputs are complete only once run() has returned.
  const auto outputs = [](void (*arrange)(fakes::FakePolicyStore&)) {
    support::FakeProgram program;
    program.fake.addNumberedValues(kSeeded);
    arrange(program.policy);
    const int status = program.run();
    // An attempt to open counts even when there is no key, so this holds for the run without one
    // too.
    EXPECT_EQ(program.policy.opens(), 1);
    return Outputs{program.console.error(), program.logFile(), program.eventLog.reported(), status};
  };
  const Outputs noKey = outputs([](fakes::FakePolicyStore&) {});
  EXPECT_EQ(noKey.status, 0);
  // Pins the baseline to exact text; the runs below are only compared with it, and two equally
  // wrong runs would agree with each other.
  EXPECT_EQ(noKey.log,
            "time=\"05 Mar 24 09:07 CET\" level=info msg=\"Notifications key count before cleaning: 1500\" "
            "event=main\n"
            "time=\"05 Mar 24 09:07 CET\" level=info msg=\"Notifications key count: 500\" event=main\n");
  // The unary plus turns each lambda into a function pointer, since the braces need elements of
  // one type. The second key holds a value whose name is only the start of some options' names and
  // must not match them.
  for (void (*arrange)(fakes::FakePolicyStore&) : {
           +[](fakes::FakePolicyStore& policy) { policy.createKey(); },
           +[](fakes::FakePolicyStore& policy) { policy.setString("Count-Values", "7"); },
       }) {
    const Outputs other = outputs(arrange);
    EXPECT_EQ(other.console, noKey.console);
    EXPECT_EQ(other.log, noKey.log);
    EXPECT_EQ(other.events, noKey.events);
    EXPECT_EQ(other.status, noKey.status);
  }
}

TEST(PolicySettings, TheRecordOfThePolicySettingsComesOnceBeforeTheFirstCount) {
  // One value of each usable type. The chunk size of 100 is the default as well and still has to
  // be in the record: it lists what came from policy, not what changed.
  const PolicyRun run({}, {{"count-values-to-skip-key", dword(1000)},
                           {"count-values-to-read", sz("2000")},
                           {"count-values-in-chunks", qword(100)}});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.recorder.messagesAt(Level::info),
              ElementsAre("settings from policy", "Notifications key count before cleaning: 1500",
                          "Notifications key count: 1000"));
  // The fields are in order of their names, not in the order the values were set, and event=main
  // takes its place among them.
  EXPECT_EQ(run.logLines().front(),
            "time=\"05 Mar 24 09:07 CET\" level=info msg=\"settings from policy\" count-values-in-chunks=100 "
            "count-values-to-read=2000 count-values-to-skip-key=1000 event=main\n");
  // The message has 20 characters and 24 blanks fill it up to 44; two more stand before the first
  // field. The escape codes color the level and the field name.
  EXPECT_THAT(run.console.error(),
              testing::StartsWith("\x1b[36mINFO\x1b[0m[05 Mar 24 09:07 CET] settings from policy" +
                                  std::string(24, ' ') + "  \x1b[36mcount-values-in-chunks\x1b[0m=100 "));
  // The two strings are the counts before and after the cleaning: 1500 values, of which the prefix
  // of 1000 stays.
  EXPECT_THAT(run.eventLog.reported(), ElementsAre(ReportedEvent{EventType::information, 1000, {"1500", "1000"}}));
}

TEST(PolicySettings, TheKeyIsOpenedOnceAtItsPathAndOnlyTheUnsetOptionsAreRead) {
  // Both options on the command line are absent from the reads below. The 5 in policy would be
  // refused as a window smaller than the prefix of 900, so status 0 also shows that it isn't used.
  const PolicyRun run({"-count-values-to-read=3000", "-cleanup"},
                      {{"count-values-to-skip-key", dword(900)}, {"count-values-to-read", dword(5)}});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.policy.openedPaths(), ElementsAre("SOFTWARE\\Policies\\hivetrim"));
  // The chunk size is asked for although the key doesn't have it: that it is absent comes out only
  // by reading, and the default then stands.
  EXPECT_THAT(run.policy.reads(), ElementsAre("count-values-in-chunks", "count-values-to-skip-key"));
  EXPECT_EQ(run.fake.size(), 900u);

  // Without a key the opening is tried once and no value is asked for.
  const PolicyRun noKey({}, {});
  EXPECT_EQ(noKey.policy.opens(), 1);
  EXPECT_THAT(noKey.policy.reads(), IsEmpty());

  // With all four options on the command line policy can add nothing, so the key isn't opened, and
  // 700 values stay, not policy's 900.
  const PolicyRun allGiven(
      {"-cleanup=true", "-count-values-in-chunks=10", "-count-values-to-read=1000", "-count-values-to-skip-key=700"},
      {{"count-values-to-skip-key", dword(900)}});
  EXPECT_EQ(allGiven.policy.opens(), 0);
  EXPECT_EQ(allGiven.fake.size(), 700u);
}

TEST(PolicySettings, NeitherAHelpRequestNorARefusedCommandLineReadsPolicy) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-h"}, {"/?"}, {"-x"}, {"-cleanup", "false"}, {"-count-values-to-read=abc"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    // The policy holds a value of a type that can't be used: a run that read it would end with
    // status 1.
    const PolicyRun run(arguments, {{"cleanup", ofType(3, 4)}});
    EXPECT_NE(run.status, 1);
    EXPECT_EQ(run.policy.opens(), 0);
  }
}

}  // namespace
