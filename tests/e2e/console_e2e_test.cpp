// The real hivetrim.exe on a real console: a rejected command line is shown
// with the units it was given, lone surrogates included. ctest runs this
// program on a pseudo terminal, where Wine gives it a console, and the exe
// under test writes to that console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_harness.h"
#include "version.h"

namespace {

constexpr wchar_t kHighSurrogate = 0xD800;
constexpr wchar_t kLowSurrogate = 0xDC01;

// The rows of the console, without their trailing blanks.
class ConsoleE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    console_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console_, INVALID_HANDLE_VALUE) << "no console: run this on a terminal";
  }
  void TearDown() override {
    if (console_ != INVALID_HANDLE_VALUE) CloseHandle(console_);
  }

  // Blanks the screen buffer and puts the cursor at its top.
  void clear() const {
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(console_, &info));
    DWORD written = 0;
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    ASSERT_TRUE(FillConsoleOutputCharacterW(console_, L' ', cells, COORD{0, 0}, &written));
    ASSERT_TRUE(SetConsoleCursorPosition(console_, COORD{0, 0}));
  }

  // The rows above the cursor.
  std::vector<std::wstring> rows() const {
    std::vector<std::wstring> result;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console_, &info)) return result;
    for (SHORT y = 0; y < info.dwCursorPosition.Y; ++y) {
      std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
      DWORD read = 0;
      ReadConsoleOutputCharacterW(console_, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &read);
      row.resize(read);
      row.erase(row.find_last_not_of(L' ') + 1);
      result.push_back(row);
    }
    return result;
  }

  // Runs the exe with `commandLine` on this console (no redirection) and
  // gives its exit status.
  DWORD runOnTheConsole(const std::wstring& commandLine) const {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!e2e::createProcess(sandbox_.executable().c_str(), commandLine, FALSE, 0, nullptr, sandbox_.directory().c_str(),
                            startup, process)) {
      ADD_FAILURE() << "CreateProcessW failed: error " << GetLastError();
      return 255;
    }
    DWORD status = 255;
    if (WaitForSingleObject(process.hProcess, 180'000) == WAIT_TIMEOUT) {
      ADD_FAILURE() << "still running after three minutes";
      TerminateProcess(process.hProcess, 255);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status;
  }

  static std::vector<unsigned> units(const std::wstring& text) { return {text.begin(), text.end()}; }

  HANDLE console_ = INVALID_HANDLE_VALUE;
  e2e::Sandbox sandbox_;
};

TEST_F(ConsoleE2eTest, ARejectedCommandLineShowsTheUnitsItWasGiven) {
  const struct {
    const char* what;
    std::wstring commandLine;
    std::wstring message;  // the row after the banner
    std::wstring header;   // the row that heads the listing
  } cases[] = {
      {"lone surrogates in the program name and a flag",
       std::wstring(L"hivetrim") + kHighSurrogate + L".exe -x" + kLowSurrogate,
       std::wstring(L"flag provided but not defined: -x") + kLowSurrogate,
       std::wstring(L"Usage of hivetrim") + kHighSurrogate + L".exe:"},
      {"a low surrogate before a high one", std::wstring(L"hivetrim.exe ---") + kLowSurrogate + kHighSurrogate,
       std::wstring(L"bad flag syntax: ---") + kLowSurrogate + kHighSurrogate, L"Usage of hivetrim.exe:"},
      {"a character beyond the BMP", L"hivetrim.exe -\U0001F600", L"flag provided but not defined: -\U0001F600",
       L"Usage of hivetrim.exe:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    EXPECT_EQ(runOnTheConsole(c.commandLine), 2u);
    const std::vector<std::wstring> shown = rows();
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(units(shown[0]), units(L"hivetrim v" HIVETRIM_VERSION));
    EXPECT_EQ(units(shown[1]), units(c.message));
    EXPECT_EQ(units(shown[2]), units(c.header));
  }
}

}  // namespace
