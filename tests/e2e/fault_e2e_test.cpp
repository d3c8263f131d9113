// The real hivetrim.exe when things go wrong: a key it may not change, names
// the registry cannot take back, broken standard streams, and a key deleted
// in the middle of a trim.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "event_trace.h"
#include "key_fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

void setKeySecurity(const wchar_t* sddl) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, e2e::notifications::path(), 0, WRITE_DAC, &key), ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
  EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
  LocalFree(descriptor);
  RegCloseKey(key);
}

class FaultE2eTest : public e2e::NotificationsKeyTest {
 protected:
  void TearDown() override {
    setKeySecurity(L"D:(A;;KA;;;WD)");
    NotificationsKeyTest::TearDown();
  }
};

TEST_F(FaultE2eTest, AKeyThatMayOnlyBeReadIsNotTrimmed) {
  e2e::notifications::seed(700);
  setKeySecurity(L"D:(A;;KR;;;WD)");  // everyone may read, nobody may change
  const e2e::RunResult result = sandbox.run();
  EXPECT_EQ(result.status, 1u);
  EXPECT_THAT(result.error,
              HasSubstr("Notifications key can't be opened: " + e2e::systemMessage(ERROR_ACCESS_DENIED) + "  "));
  EXPECT_THAT(result.error, Not(HasSubstr("Notifications key count")));
  setKeySecurity(L"D:(A;;KA;;;WD)");
  EXPECT_EQ(e2e::notifications::count(), 700u);
}

TEST_F(FaultE2eTest, ANameWithANulUnitIsNeverUsedToDeleteAnotherValue) {
  // The cut name reads as "abc", like the kept value right before it.
  e2e::notifications::seed(499);
  e2e::notifications::addValue(L"abc");
  ASSERT_TRUE(e2e::notifications::addValueWithNulInName(std::wstring(L"abc\0hidden", 10)));
  for (int i = 0; i < 100; ++i) e2e::notifications::addValue(L"b" + support::numberedName<wchar_t>(i));
  const std::vector<std::wstring> before = e2e::notifications::names();
  ASSERT_EQ(before.size(), 601u);

  const e2e::RunResult result = sandbox.run();
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 1u);
  EXPECT_THAT(result.error, HasSubstr("Notifications key can't be trimmed: 1 value can't be deleted"));
  const std::vector<std::wstring> after = e2e::notifications::names();
  ASSERT_EQ(after.size(), 501u);
  EXPECT_EQ(std::vector<std::wstring>(after.begin(), after.begin() + 500),
            std::vector<std::wstring>(before.begin(), before.begin() + 500));
  EXPECT_EQ(after[499], L"abc");
  EXPECT_EQ(after[500], std::wstring(L"abc\0hidden", 10));
}

// Every write to standard error fails: the trim goes on as if it had
// succeeded.
TEST_F(FaultE2eTest, AFullDeviceOnStandardErrorChangesNothingElse) {
  if (!e2e::runningUnderWine()) {
    GTEST_SKIP() << "Windows has no device that is always full (Wine's Z:\\dev\\full is Linux's /dev/full), and a "
                    "full volume needs one made for the test; the pipe without a reader stands in for it";
  }
  e2e::notifications::seed(800);
  // Writing to /dev/full fails with "no space left on the device".
  e2e::RunOptions options;
  options.standardErrorFile = L"Z:\\dev\\full";
  const e2e::RunResult result = sandbox.run(options);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(e2e::notifications::count(), 500u);
}

TEST_F(FaultE2eTest, APipeWithoutAReaderOnStandardErrorChangesNothingElse) {
  e2e::notifications::seed(800);
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, &inheritable, 0));
  ASSERT_TRUE(CloseHandle(reader));  // every write to the pipe now fails: it has no reader
  e2e::RunOptions options;
  options.standardErrorHandle = writer;
  const e2e::RunResult result = sandbox.run(options);
  CloseHandle(writer);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.status, 0u);
  EXPECT_EQ(e2e::notifications::count(), 500u);
}

// A trim of 20,000 values whose key another process deletes while deletion
// workers delete its values. Deleted values alone would not do: a worker's
// failure is a debug record, which the run never writes. A deleted key fails
// the next listing, and its fatal record ends the process while workers of
// earlier passes may still be running.
constexpr DWORD kTrimmedValues = 20'000;
// Values still to delete when the key goes: far more than the run can delete
// between the test's look at the key and its deletion.
constexpr DWORD kValuesStillToDelete = kTrimmedValues / 2;

class KeyDeletedDuringTrimE2eTest : public e2e::NotificationsKeyTest {
 protected:
  KeyDeletedDuringTrimE2eTest() : NotificationsKeyTest(kTrimmedValues) {}
};

// The key's value count, or nullopt once it cannot be read.
std::optional<DWORD> valueCount(HKEY key) {
  DWORD values = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                       nullptr) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return values;
}

// The time stamp of a log file's line, `time="..."` at its start.
std::string stampOf(const std::string& line) {
  const std::string head = "time=\"";
  if (!line.starts_with(head)) return {};
  const std::size_t end = line.find('"', head.size());
  return end == std::string::npos ? std::string() : line.substr(head.size(), end - head.size());
}

TEST_F(KeyDeletedDuringTrimE2eTest, TheRunEndsWithOneWholeFatalRecordInTheLogOnTheConsoleAndAsItsEvent) {
  const std::optional<std::wstring> trace = e2e::tracePath();
  if (!trace) std::cout << "the run's event is not checked: no Wine trace (tests/e2e/wine_trace_run.sh)\n";
  const std::string message = "Notifications keys can't be readd: " + e2e::systemMessage(ERROR_KEY_DELETED);
  const std::wstring log = sandbox.path(L"hivetrim.log");
  e2e::RunOptions options;
  options.environment[L"WINEDEBUG"] = e2e::kEventTraceChannels;
  // A run that hangs is killed after this, which fails the test.
  options.timeoutMilliseconds = 300'000;

  // The key goes once the first values are gone, while at least
  // kValuesStillToDelete remain. A run that got further before the test saw
  // it (a busy machine) is left to finish its trim, and the key is seeded
  // again for another.
  constexpr int kAttempts = 3;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    SCOPED_TRACE(testing::Message() << "attempt " << attempt);
    if (attempt > 1) {
      reseed();
      DeleteFileW(log.c_str());
    }
    const std::size_t traceStart = trace ? e2e::traceText(*trace).size() : 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, e2e::notifications::path(), 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    std::future<e2e::RunResult> run = std::async(std::launch::async, [&] { return sandbox.run(options); });
    std::optional<DWORD> seen = kTrimmedValues;
    while (run.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {
      seen = valueCount(key);
      if (!seen || *seen < kTrimmedValues) break;
    }
    RegCloseKey(key);
    const bool underWay = seen && *seen < kTrimmedValues && *seen >= kValuesStillToDelete;
    const LSTATUS deleted = underWay ? RegDeleteKeyW(HKEY_LOCAL_MACHINE, e2e::notifications::path()) : ERROR_SUCCESS;
    const e2e::RunResult result = run.get();
    ASSERT_FALSE(result.timedOut) << "the run did not end";
    if (!underWay) {
      std::cout << "attempt " << attempt << ": the trim was not seen under way (" << (seen ? *seen : 0)
                << " values left), so it ran to its end\n";
      EXPECT_EQ(result.status, 0u) << result.error;
      continue;
    }
    ASSERT_EQ(deleted, ERROR_SUCCESS);
    EXPECT_EQ(result.status, 1u) << result.error;

    // The log: the count before cleaning and the fatal record, each whole;
    // the console: the same two records, the fatal one with the same time.
    const std::vector<std::string> logLines = support::linesWithFeeds(e2e::readFile(log).value_or(""));
    ASSERT_EQ(logLines.size(), 2u) << e2e::readFile(log).value_or("");
    EXPECT_THAT(logLines[0], HasSubstr(" level=info msg=\"Notifications key count before cleaning: 20000\" "));
    const std::string stamp = stampOf(logLines[1]);
    EXPECT_EQ(logLines[1], "time=\"" + stamp + "\" level=fatal msg=\"" + message + "\" event=main\n");
    const std::vector<std::string> consoleLines = support::linesWithFeeds(result.error);
    ASSERT_EQ(consoleLines.size(), 2u) << result.error;
    EXPECT_THAT(consoleLines[0], HasSubstr("] Notifications key count before cleaning: 20000 "));
    const std::string padding(44 - std::min<std::size_t>(44, message.size()), ' ');
    EXPECT_EQ(consoleLines[1],
              "\x1b[31mFATA\x1b[0m[" + stamp + "] " + message + padding + "  \x1b[31mevent\x1b[0m=main\n");

    if (trace) {
      EXPECT_THAT(e2e::tracedEvents(e2e::traceText(*trace).substr(traceStart)),
                  ElementsAre(e2e::event(EVENTLOG_ERROR_TYPE, 1100, {message})));
    }
    return;
  }
  FAIL() << "no attempt saw the trim under way";
}

}  // namespace
