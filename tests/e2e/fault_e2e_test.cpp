// The real hivetrim.exe when things go wrong: a key it may not change, names
// the registry cannot take back, broken standard streams, and being killed.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include "e2e_harness.h"
#include "key_fixture.h"

namespace {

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

}  // namespace
