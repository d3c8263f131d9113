// The real hivetrim.exe's one event per run, as Wine traces ReportEventW, and
// the message table in the exe that Event Viewer renders the events with.
//
// Wine traces ReportEventW under WINEDEBUG=+eventlog and fixme+advapi on the
// Unix standard error of the process: a fixme:advapi line with the source's
// handle, the type, the category and the message's full identifier in hex,
// then one line per string, cut after about 280 units and with every unit
// outside ASCII escaped (\00e9). The runs here get that WINEDEBUG, and
// wine_trace_run.sh collects this program's Unix standard error, which the
// runs share, in the file that HIVETRIM_WINE_TRACE names. The tests compare
// what Event Viewer shows of an identifier, its low 16 bits, and the type.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_harness.h"
#include "hivetrim_messages.h"
#include "platform/win32.h"
#include "run_events.h"

// The message table's full identifiers, severity bits and all, are the ones
// the program reports.
static_assert(HIVETRIM_MSG_TRIM_FINISHED == app::kTrimFinishedEvent);
static_assert(HIVETRIM_MSG_COUNT_FINISHED == app::kCountFinishedEvent);
static_assert(HIVETRIM_MSG_FATAL_RECORD == app::kFatalRecordEvent);

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr unsigned kError = EVENTLOG_ERROR_TYPE;
constexpr unsigned kInformation = EVENTLOG_INFORMATION_TYPE;

struct TracedEvent {
  unsigned type = 0;
  unsigned id = 0;           // as Event Viewer shows it: the identifier's low 16 bits
  unsigned stringCount = 0;  // as ReportEventW was given it
  std::vector<std::string> strings;

  friend bool operator==(const TracedEvent&, const TracedEvent&) = default;
  friend std::ostream& operator<<(std::ostream& out, const TracedEvent& event) {
    out << "{type " << event.type << ", id " << event.id << ", " << event.stringCount << " strings:";
    for (const std::string& text : event.strings) out << " \"" << text << "\"";
    return out << "}";
  }
};

TracedEvent event(unsigned type, unsigned id, std::vector<std::string> strings) {
  const auto count = static_cast<unsigned>(strings.size());
  return {type, id, count, std::move(strings)};
}

// The text of a string as Wine's debugstr_w shows it, L"..." with C escapes
// and \XXXX for other units, as UTF-8.
std::string unescaped(std::string_view shown) {
  std::wstring units;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\' || i + 1 == shown.size()) {
      units.push_back(static_cast<unsigned char>(shown[i]));
      continue;
    }
    const char escaped = shown[++i];
    switch (escaped) {
      case 'n':
        units.push_back(L'\n');
        break;
      case 'r':
        units.push_back(L'\r');
        break;
      case 't':
        units.push_back(L'\t');
        break;
      case '\\':
      case '"':
        units.push_back(static_cast<wchar_t>(escaped));
        break;
      default:
        units.push_back(static_cast<wchar_t>(std::stoul(std::string(shown.substr(i, 4)), nullptr, 16)));
        i += 3;
    }
  }
  return platform::fromWide(units);
}

// Every ReportEventW in `trace`, with its strings.
std::vector<TracedEvent> tracedEvents(const std::string& trace) {
  std::vector<TracedEvent> events;
  for (const std::string& line : support::linesWithoutFeeds(trace)) {
    constexpr std::string_view kCall = ":fixme:advapi:ReportEventW (";
    if (const std::size_t call = line.find(kCall); call != std::string::npos) {
      // (handle,type,category,id,sid,string count,data size,strings,data)
      std::vector<std::string> fields;
      std::string_view rest = std::string_view(line).substr(call + kCall.size());
      for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1)) {
        fields.emplace_back(rest.substr(0, comma));
      }
      EXPECT_GE(fields.size(), 6u) << line;
      if (fields.size() < 6) continue;
      events.push_back({static_cast<unsigned>(std::stoul(fields[1], nullptr, 16)),
                        platform::shownEventId(static_cast<std::uint32_t>(std::stoul(fields[3], nullptr, 16))),
                        static_cast<unsigned>(std::stoul(fields[5], nullptr, 16)),
                        {}});
      continue;
    }
    for (const char* kind :
         {":trace:eventlog:ReportEventW L\"", ":warn:eventlog:ReportEventW L\"", ":err:eventlog:ReportEventW L\""}) {
      const std::size_t shown = line.find(kind);
      const std::size_t end = line.rfind('"');
      if (shown == std::string::npos || end == std::string::npos) continue;
      const std::size_t start = shown + std::string_view(kind).size();
      EXPECT_FALSE(events.empty()) << "a string before any ReportEventW: " << line;
      if (!events.empty() && end >= start) events.back().strings.push_back(unescaped(line.substr(start, end - start)));
    }
  }
  return events;
}

// The file that wine_trace_run.sh collects the trace in, as a Windows path.
std::optional<std::wstring> tracePath() {
  wchar_t given[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"HIVETRIM_WINE_TRACE", given, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  std::wstring path = given[0] == L'/' ? L"Z:" : L"";
  for (const wchar_t unit : std::wstring_view(given, length)) path.push_back(unit == L'/' ? L'\\' : unit);
  return path;
}

class EventLogE2eTest : public testing::Test {
 protected:
  struct TracedRun {
    e2e::RunResult result;
    std::vector<TracedEvent> events;
  };

  void SetUp() override {
    const std::optional<std::wstring> path = tracePath();
    if (!path) GTEST_SKIP() << "needs Wine's trace: run through tests/e2e/wine_trace_run.sh";
    trace_ = *path;
    e2e::notifications::reset();
  }
  void TearDown() override { e2e::notifications::remove(); }

  TracedRun run(const std::wstring& arguments) {
    const std::size_t before = e2e::readFile(trace_).value_or("").size();
    e2e::RunOptions options;
    options.arguments = arguments;
    options.environment[L"WINEDEBUG"] = L"-all,+eventlog,fixme+advapi";
    TracedRun traced{sandbox.run(options), {}};
    EXPECT_FALSE(traced.result.timedOut);
    traced.events = tracedEvents(e2e::readFile(trace_).value_or("").substr(before));
    return traced;
  }

  // The message of the run's one fatal record, as its log file shows it.
  void expectFatalInLogFile(const std::string& message) {
    EXPECT_THAT(e2e::readFile(sandbox.path(L"hivetrim.log")).value_or(""),
                HasSubstr("level=fatal msg=\"" + message + "\""));
  }

  e2e::Sandbox sandbox;
  std::wstring trace_;
};

TEST_F(EventLogE2eTest, ATrimReportsItsCountBeforeCleaningAndItsFinalCount) {
  e2e::notifications::seed(1200);
  const TracedRun run = this->run(L"");
  EXPECT_EQ(run.result.status, 0u) << run.result.error;
  EXPECT_THAT(run.events, ElementsAre(event(kInformation, 1000, {"1200", "500"})));
}

TEST_F(EventLogE2eTest, ACountOnlyRunReportsTheCount) {
  e2e::notifications::seed(700);
  const TracedRun run = this->run(L"-cleanup=false");
  EXPECT_EQ(run.result.status, 0u) << run.result.error;
  EXPECT_THAT(run.events, ElementsAre(event(kInformation, 1001, {"700"})));
  EXPECT_EQ(e2e::notifications::count(), 700u);
}

TEST_F(EventLogE2eTest, AMissingKeyReportsTheFatalMessage) {
  e2e::notifications::remove();
  const TracedRun run = this->run(L"");
  EXPECT_EQ(run.result.status, 1u);
  const std::string message =
      "Notifications key can't be opened: " + platform::Win32SystemMessages().messageFor(ERROR_FILE_NOT_FOUND);
  EXPECT_THAT(run.events, ElementsAre(event(kError, 1100, {message})));
  EXPECT_THAT(run.result.error, HasSubstr(message));
  expectFatalInLogFile(message);
}

TEST_F(EventLogE2eTest, AStuckTrimReportsTheFatalMessage) {
  e2e::notifications::seed(500);
  ASSERT_TRUE(e2e::notifications::addValueWithNulInName(std::wstring(L"stuck\0hidden", 12)));
  e2e::notifications::seed(100, 1000);
  const TracedRun run = this->run(L"");
  EXPECT_EQ(run.result.status, 1u);
  const std::string message = "Notifications key can't be trimmed: 1 value can't be deleted";
  EXPECT_THAT(run.events, ElementsAre(event(kError, 1100, {message})));
  expectFatalInLogFile(message);
}

// The policy key, set for one test and gone after it.
struct PolicyKeyForOneTest {
  PolicyKeyForOneTest() { e2e::policy::remove(); }
  ~PolicyKeyForOneTest() { e2e::policy::remove(); }
  PolicyKeyForOneTest(const PolicyKeyForOneTest&) = delete;
  PolicyKeyForOneTest& operator=(const PolicyKeyForOneTest&) = delete;
};

TEST_F(EventLogE2eTest, ACountOnlyPolicyReportsTheCount) {
  const PolicyKeyForOneTest policy;
  e2e::policy::setDword(L"cleanup", 0);
  e2e::notifications::seed(1500);
  const TracedRun run = this->run(L"");
  EXPECT_EQ(run.result.status, 0u) << run.result.error;
  EXPECT_THAT(run.events, ElementsAre(event(kInformation, 1001, {"1500"})));
  EXPECT_EQ(e2e::notifications::count(), 1500u);
}

TEST_F(EventLogE2eTest, AnUnusablePolicyValueReportsTheFatalMessageOnce) {
  const PolicyKeyForOneTest policy;
  e2e::policy::setValue(L"count-values-to-skip-key", REG_BINARY, {1, 2, 3, 4});
  e2e::notifications::seed(1500);
  const TracedRun run = this->run(L"");
  EXPECT_EQ(run.result.status, 1u);
  const std::string message =
      "policy value count-values-to-skip-key in HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\hivetrim can't be used: "
      "its type REG_BINARY is not REG_DWORD, REG_QWORD or REG_SZ";
  EXPECT_THAT(run.events, ElementsAre(event(kError, 1100, {message})));
  EXPECT_THAT(run.result.error, HasSubstr(message));
  expectFatalInLogFile(
      "policy value count-values-to-skip-key in HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Policies\\\\"
      "hivetrim can't be used: its type REG_BINARY is not REG_DWORD, REG_QWORD or REG_SZ");
  EXPECT_EQ(e2e::notifications::count(), 1500u);
}

TEST_F(EventLogE2eTest, ARefusedCommandLineAndAHelpRequestReportNothing) {
  e2e::notifications::seed(700);
  for (const wchar_t* arguments : {L"-h", L"-x", L"-count-values-in-chunks=0", L"/?", L"run -cleanup=false",
                                   L"-- -cleanup=false", L"\"\"", L"-cleanup false"}) {
    const TracedRun run = this->run(arguments);
    EXPECT_NE(run.result.status, 1u) << platform::fromWide(arguments);
    EXPECT_THAT(run.events, IsEmpty()) << platform::fromWide(arguments);
  }
  EXPECT_EQ(e2e::notifications::count(), 700u);
}

// What a report through Win32EventLog passes, as the trace shows it. Wine
// cuts a long string and escapes every unit outside ASCII, so the strings
// are compared whole on the fakes (run_events_test.cpp), and here in the
// form the trace gives: the start of a long one, a non-ASCII one escaped.
// Wine reads WINEDEBUG when a process starts, so the report is made by this
// program run again as a child with the trace's channels on, which runs only
// this test and in it only the report.
std::string longReportText() {
  std::string text;
  for (int part = 0; text.size() < 1000; ++part) text += "part " + std::to_string(part) + " ";
  return text;
}
const char* const kNonAsciiReportText = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e";  // U+1D11E is two units
constexpr const wchar_t* kReportChildVariable = L"HIVETRIM_E2E_REPORT_CHILD";

TEST_F(EventLogE2eTest, AReportShowsALongStringCutAndANonAsciiStringEscaped) {
  const std::string longText = longReportText();
  if (GetEnvironmentVariableW(kReportChildVariable, nullptr, 0) != 0) {
    platform::Win32EventLog eventLog(app::kEventSource);
    ASSERT_TRUE(
        eventLog.report(platform::EventType::error, app::kFatalRecordEvent, {longText, kNonAsciiReportText}).ok());
    return;
  }
  const std::size_t before = e2e::readFile(trace_).value_or("").size();
  {
    wchar_t self[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    ASSERT_TRUE(length > 0 && length <= MAX_PATH);
    wchar_t wineDebug[256] = L"";
    const DWORD wineDebugLength = GetEnvironmentVariableW(L"WINEDEBUG", wineDebug, 256);
    ASSERT_TRUE(SetEnvironmentVariableW(kReportChildVariable, L"1"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"WINEDEBUG", L"-all,+eventlog,fixme+advapi"));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // none: the child's own output is not this test's
    PROCESS_INFORMATION process{};
    const BOOL created =
        e2e::createProcess(self,
                           L"\"" + std::wstring(self) +
                               L"\" --gtest_filter=EventLogE2eTest.AReportShowsALongStringCutAndANonAsciiStringEscaped",
                           FALSE, 0, nullptr, nullptr, startup, process);
    SetEnvironmentVariableW(kReportChildVariable, nullptr);
    SetEnvironmentVariableW(L"WINEDEBUG", wineDebugLength > 0 && wineDebugLength < 256 ? wineDebug : nullptr);
    ASSERT_TRUE(created) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 120'000), WAIT_OBJECT_0);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(status, 0u) << "the child's report failed";
  }
  const std::string trace = e2e::readFile(trace_).value_or("").substr(before);
  const std::vector<TracedEvent> events = tracedEvents(trace);
  ASSERT_EQ(events.size(), 1u) << trace;
  EXPECT_EQ(events[0].type, kError);
  EXPECT_EQ(events[0].id, 1100u);
  EXPECT_EQ(events[0].stringCount, 2u);
  ASSERT_EQ(events[0].strings.size(), 2u) << trace;
  const std::string& shownStart = events[0].strings[0];
  EXPECT_TRUE(longText.starts_with(shownStart)) << shownStart;
  EXPECT_GE(shownStart.size(), 250u);
  EXPECT_LT(shownStart.size(), 300u);
  EXPECT_THAT(trace, HasSubstr("L\"" + shownStart + "\"..."));
  EXPECT_EQ(events[0].strings[1], kNonAsciiReportText);
  EXPECT_THAT(trace, HasSubstr(R"(L"caf\00e9 \20ac \d834\dd1e")"));
}

// FormatMessageW on the built exe, as Event Viewer renders an event from the
// source's EventMessageFile: by the message's full identifier, which the
// report passed. The event ID alone (the low 16 bits) names no message.
TEST(EventMessagesTest, TheExeRendersEachEventByItsFullIdentifierWithItsStrings) {
  const e2e::Sandbox sandbox;
  const HMODULE module =
      LoadLibraryExW(sandbox.executable().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << GetLastError();
  struct Rendering {
    DWORD identifier;
    std::vector<const wchar_t*> strings;
    std::string text;
  };
  const Rendering renderings[] = {
      {0x400003E8,  // 1000, informational
       {L"2000", L"500"},
       "hivetrim trimmed the Notifications key: 2000 values before cleaning, 500 values now."},
      {0x400003E9, {L"700"}, "hivetrim counted the Notifications key without cleaning it: 700 values."},  // 1001
      {0xC000044C,                                                                                        // 1100, error
       {L"Notifications key can't be opened: Access is denied."},
       "hivetrim ended with a failure: Notifications key can't be opened: Access is denied."},
      {0xC000044C,
       {L"caf\u00e9 \u20ac \U0001D11E"},
       "hivetrim ended with a failure: caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e"},
  };
  for (const Rendering& rendering : renderings) {
    wchar_t buffer[1024];
    std::vector<DWORD_PTR> arguments;
    for (const wchar_t* text : rendering.strings) arguments.push_back(reinterpret_cast<DWORD_PTR>(text));
    const auto render = [&](DWORD identifier) {
      return FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, identifier,
                            MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, 1024,
                            reinterpret_cast<va_list*>(arguments.data()));
    };
    const DWORD length = render(rendering.identifier);
    EXPECT_NE(length, 0u) << std::hex << rendering.identifier << ": error " << std::dec << GetLastError();
    EXPECT_EQ(platform::fromWide(std::wstring_view(buffer, length)), rendering.text)
        << std::hex << rendering.identifier;
    EXPECT_EQ(render(platform::shownEventId(rendering.identifier)), 0u) << std::hex << rendering.identifier;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  }
  FreeLibrary(module);
}

}  // namespace
