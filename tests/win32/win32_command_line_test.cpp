// text::splitCommandLine against CommandLineToArgvW itself: the table of
// hard cases, thousands of generated lines, and the argument vector of a real
// process started with a given command line.
#include <windows.h>

#include <shellapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "command_line_cases.h"
#include "platform/wide_text.h"
#include "platform/win32.h"
#include "text/command_line.h"
#include "win32_read_file.h"

namespace {

using Arguments = std::vector<std::string>;
using platform::fromWide;

// Set in a child of this program: the file to write its argument vector to.
constexpr const wchar_t* kArgumentsFileVariable = L"HIVETRIM_TEST_ARGUMENTS_FILE";

// CommandLineToArgvW's elements, as WTF-8.
Arguments shellSplit(const std::wstring& line) {
  int count = 0;
  wchar_t** vector = CommandLineToArgvW(line.c_str(), &count);
  if (vector == nullptr) {
    ADD_FAILURE() << "CommandLineToArgvW failed: error " << GetLastError();
    return {};
  }
  Arguments arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(fromWide(vector[i]));
  LocalFree(vector);
  return arguments;
}

Arguments ownSplit(const std::wstring& line) { return text::splitCommandLine(fromWide(line)); }

std::wstring wide(const std::string& text) { return platform::toWide(text).value(); }

// A line of blanks, tabs, quotes, backslashes, two letters and one unit
// beyond ASCII; quotes and backslashes count twice, so that most lines hold
// runs of them, where the rules are hardest.
std::wstring generatedLine(std::mt19937& random) {
  static constexpr wchar_t kAlphabet[] = {L' ', L'\t', L'"', L'"', L'\\', L'\\', L'a', L'b', L'\u00e9'};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kAlphabet) - 1);
  std::uniform_int_distribution<int> length(1, 16);
  std::wstring line;
  for (int i = length(random); i > 0; --i) line.push_back(kAlphabet[pick(random)]);
  return line;
}

TEST(CommandLineAgainstTheShell, TheTableIsWhatTheShellGives) {
  for (const support::CommandLineCase& c : support::kCommandLineCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(shellSplit(wide(c.line)), c.arguments);
    EXPECT_EQ(ownSplit(wide(c.line)), c.arguments);
  }
}

TEST(CommandLineAgainstTheShell, GeneratedLinesSplitAlike) {
  std::mt19937 random(20261225);
  int differences = 0;
  for (int round = 0; round < 20000 && differences < 10; ++round) {
    const std::wstring line = generatedLine(random);
    const Arguments expected = shellSplit(line);
    const Arguments actual = ownSplit(line);
    if (actual != expected) {
      ++differences;
      ADD_FAILURE() << "line [" << fromWide(line) << "]: shell " << testing::PrintToString(expected) << ", split "
                    << testing::PrintToString(actual);
    }
  }
}

TEST(CommandLineAgainstTheShell, TheEmptyLineIsTheExecutablesPath) {
  platform::Win32ProcessEnv env;
  const std::optional<std::string> path = env.executablePath();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(shellSplit(L""), Arguments{*path});
  EXPECT_THAT(ownSplit(L""), testing::IsEmpty());  // the caller puts the path there
}

// Starts this program with `line` as its whole command line and returns the
// argument vector Win32ProcessEnv gave the child.
std::optional<Arguments> childArguments(const std::wstring& line) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring file = std::wstring(temp) + L"hivetrim-arguments-" + std::to_wstring(GetCurrentProcessId());
  DeleteFileW(file.c_str());
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);

  SetEnvironmentVariableW(kArgumentsFileVariable, file.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring writable = line;
  const BOOL created =
      CreateProcessW(self, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableW(kArgumentsFileVariable, nullptr);
  if (!created) {
    ADD_FAILURE() << "CreateProcessW failed: error " << GetLastError();
    return std::nullopt;
  }
  WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  const std::optional<std::string> content = support::readFile(file);
  DeleteFileW(file.c_str());
  if (!content) return std::nullopt;
  Arguments arguments;
  for (std::size_t start = 0; start < content->size();) {
    const std::size_t end = content->find('\0', start);
    arguments.push_back(content->substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

TEST(CommandLineAgainstTheShell, AProcessGetsTheShellsSplitOfItsCommandLine) {
  const wchar_t* lines[] = {
      L"",
      L" \t ",
      L"prog",
      L"\"C:\\Program Files\\prog.exe\" -cleanup=false \"\" a\\\\\"b c\"",
      L"prog\\ \\\"x\\\\\"\t\"a\"\"b c\" \u00e9",
  };
  for (const wchar_t* line : lines) {
    SCOPED_TRACE(fromWide(line));
    const std::optional<Arguments> arguments = childArguments(line);
    ASSERT_TRUE(arguments.has_value());
    EXPECT_EQ(*arguments, shellSplit(line));
  }
}

// In the child: writes each argument and a NUL to the file named in the
// environment.
int writeArguments(const std::wstring& file) {
  platform::Win32ProcessEnv env;
  std::string content;
  for (const std::string& argument : env.arguments()) content += argument + '\0';
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(handle);
  return ok && written == content.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  wchar_t file[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(kArgumentsFileVariable, file, MAX_PATH);
  if (length > 0 && length < MAX_PATH) return writeArguments(file);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
