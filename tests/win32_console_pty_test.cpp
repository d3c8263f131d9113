// Win32Console on a real console. ctest runs this program on a pseudo
// terminal, where Wine gives it a console on standard error.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

class Win32ConsoleOnAConsole : public testing::Test {
 protected:
  void SetUp() override {
    error_ = GetStdHandle(STD_ERROR_HANDLE);
    ASSERT_TRUE(GetConsoleMode(error_, &savedMode_)) << "standard error is not a console";
  }
  void TearDown() override { SetConsoleMode(error_, savedMode_); }

  HANDLE error_ = nullptr;
  DWORD savedMode_ = 0;
  platform::Win32Console console_;
};

TEST_F(Win32ConsoleOnAConsole, TheSwitchAddsVirtualTerminalProcessingToTheMode) {
  ASSERT_TRUE(SetConsoleMode(error_, savedMode_ & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING}));
  DWORD before = 0;
  ASSERT_TRUE(GetConsoleMode(error_, &before));
  console_.enableVirtualTerminalOnError();
  DWORD after = 0;
  ASSERT_TRUE(GetConsoleMode(error_, &after));
  EXPECT_EQ(after, before | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  console_.enableVirtualTerminalOnError();
  DWORD again = 0;
  ASSERT_TRUE(GetConsoleMode(error_, &again));
  EXPECT_EQ(again, after);
}

TEST_F(Win32ConsoleOnAConsole, NonAsciiTextReachesTheScreenAsCharacters) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(error_, &info));
  // No line feed, so the text stays on the cursor's row.
  EXPECT_TRUE(console_.writeError("Z\xc3\xbcrich \xce\xa9 \xe2\x82\xac").ok());
  const std::wstring expected = L"Z\u00fcrich \u03a9 \u20ac";
  std::wstring screen(expected.size(), L'\0');
  DWORD read = 0;
  ASSERT_TRUE(ReadConsoleOutputCharacterW(error_, screen.data(), static_cast<DWORD>(screen.size()),
                                          info.dwCursorPosition, &read));
  screen.resize(read);
  EXPECT_TRUE(screen == expected);
  EXPECT_TRUE(console_.writeError("\n").ok());
}

}  // namespace
