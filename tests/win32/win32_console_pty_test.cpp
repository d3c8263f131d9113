// Win32Console on a real console. ctest runs this program on a pseudo
// terminal, where Wine gives it a console on standard error.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// What the screen holds for the bytes written: the units that the W calls
// get for the same text everywhere else (platform/wide_text.h), so a lone
// surrogate from the command line shows as that unit, not as replacement
// characters.
TEST_F(Win32ConsoleOnAConsole, TextReachesTheScreenAsTheUnitsOfItsWtf8) {
  const struct {
    const char* what;
    std::string bytes;
    std::wstring screen;
  } cases[] = {
      {"letters beyond ASCII", "Z\xc3\xbcrich \xce\xa9 \xe2\x82\xac", L"Z\u00fcrich \u03a9 \u20ac"},
      {"a pair", "a\xf0\x9f\x98\x80z", {L'a', wchar_t(0xD83D), wchar_t(0xDE00), L'z'}},
      {"a lone high surrogate", "-x\xed\xa0\x80y", {L'-', L'x', wchar_t(0xD800), L'y'}},
      {"a lone low surrogate", "x\xed\xb0\x81", {L'x', wchar_t(0xDC01)}},
      {"a low surrogate before a high one", "\xed\xb0\x80\xed\xa0\x80.", {wchar_t(0xDC00), wchar_t(0xD800), L'.'}},
      // The write is counted: the text after a NUL byte is not lost.
      {"a NUL byte", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      // One U+FFFD per byte that is not WTF-8, as in a file or registry name.
      {"bytes that are not WTF-8", "a\xff\xe2\x82z", {L'a', wchar_t(0xFFFD), wchar_t(0xFFFD), wchar_t(0xFFFD), L'z'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(error_, &info));
    // No line feed, so the text stays on the cursor's row.
    EXPECT_TRUE(console_.writeError(c.bytes).ok());
    std::wstring screen(c.screen.size(), L'\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(error_, screen.data(), static_cast<DWORD>(screen.size()),
                                            info.dwCursorPosition, &read));
    screen.resize(read);
    EXPECT_EQ(std::vector<unsigned>(screen.begin(), screen.end()),
              std::vector<unsigned>(c.screen.begin(), c.screen.end()));
    EXPECT_TRUE(console_.writeError("\n").ok());
  }
}

}  // namespace
