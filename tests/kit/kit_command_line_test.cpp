// The command lines that the kit gives other programs, split back by the
// project's own splitter (CommandLineToArgvW's rules), and the scripts that
// its tasks run, read by cmd.
#include <windows.h>

#include <shellapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "kit_process.h"
#include "kit_step.h"
#include "kit_task.h"
#include "remove_tree.h"
#include "text/command_line.h"

namespace {

using Arguments = std::vector<std::wstring>;
using platform::fromWide;

// Set in a child of this program: the file to write its argument vector to.
constexpr const wchar_t* kArgumentsFileVariable = L"HIVETRIM_KIT_TEST_ARGUMENTS_FILE";

const std::wstring kKit = L"C:\\Users\\Jane Doe\\Downloads\\hivetrim-0.1.1-windows-tests";

std::vector<std::string> asText(const Arguments& arguments) {
  std::vector<std::string> text;
  for (const std::wstring& argument : arguments) text.push_back(fromWide(argument));
  return text;
}

std::vector<std::string> split(const std::wstring& line) { return text::splitCommandLine(fromWide(line)); }

TEST(KitCommandLine, EveryArgumentComesBackWhole) {
  const std::vector<Arguments> cases = {
      {kKit + L"\\tools\\holdlock.exe", L"C:\\Program Files\\hivetrim\\hivetrim.log", L"6"},
      {L"reg", L"export", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Notifications",
       kKit + L"\\state\\notifications.reg.new", L"/y"},
      {L"msiexec", L"/i", kKit + L"\\hivetrim-0.1.1-x64.msi", L"/qn", L"/l*v", kKit + L"\\out\\logs\\0007-msi.txt"},
      {L"wevtutil", L"qe", L"Application", L"/q:*[System[Provider[@Name='hivetrim']]]", L"/rd:true", L"/c:1",
       L"/f:RenderedXml"},
      {L"net", L"share", L"hivetrim-kit-1a2b3c=" + kKit + L"\\out\\work\\lock-across-spellings"},
      {kKit + L"\\tests\\e2e_test.exe", L"--gtest_output=xml:" + kKit + L"\\out\\e2e_test.xml"},
      // Backslashes before a quote or at the end of a quoted argument, quotes,
      // tabs, an empty argument and text beyond ASCII.
      {L"x.exe", L"trailing\\", L"blank and trailing\\", L"two\\\\", L"quote\"inside", L"\"", L"\\\"", L"",
       L"tab\there", L"caf\u00e9 \u20ac \U0001D11E"},
      // The program's name: backslashes stand as they are, quoted or not.
      {L"C:\\dir\\", L"a"},
      {L"C:\\dir with blank\\", L"a"},
  };
  for (const Arguments& arguments : cases) {
    const std::wstring line = kit::commandLine(arguments);
    EXPECT_EQ(split(line), asText(arguments)) << fromWide(line);
  }
}

TEST(KitCommandLine, AProgramNameThatNoCommandLineCanHoldIsRefused) {
  EXPECT_THROW(kit::commandLine({L"C:\\a \"b\"\\x.exe"}), std::invalid_argument);
  EXPECT_THROW(kit::commandLine({}), std::invalid_argument);
}

// Task Scheduler splits /TR's value into its program and the arguments: the
// program must be the script's whole path, also in a folder with blanks.
TEST(KitCommandLine, TheTasksCommandIsTheScriptsWholePath) {
  const std::wstring script = kKit + L"\\out\\work\\lock-across-sessions\\hivetrim-kit-holdlock.cmd";
  for (const auto& [account, password] :
       {std::pair<std::wstring, std::wstring>{L"SYSTEM", L""}, {L"hivetrim-kit-1a2b3c", L"Kt1a2b \"3c\"a1!"}}) {
    const Arguments arguments = kit::createTaskArguments(L"hivetrim-kit-holdlock", script, account, password);
    EXPECT_EQ(split(kit::commandLine(arguments)), asText(arguments));
    const auto run = std::find(arguments.begin(), arguments.end(), L"/TR");
    ASSERT_NE(run, arguments.end());
    ASSERT_NE(run + 1, arguments.end());
    EXPECT_EQ(split(*(run + 1)), asText({script}));
  }
}

TEST(KitScript, SwitchesCmdToUtf8BeforeItReadsTheCommand) {
  const std::string script = kit::taskScript({L"C:\\Users\\Ren\u00e9e\\holdlock.exe", L"x"}, L"C:\\out.txt");
  const std::vector<std::string> lines = kit::lines(script);
  ASSERT_EQ(lines.size(), 3U) << script;
  EXPECT_EQ(lines[0], "@chcp 65001 >nul");
  EXPECT_THAT(lines[1], testing::HasSubstr("Ren\xc3\xa9"
                                           "e"));  // UTF-8
}

// The child's side of the tests below: its arguments as CommandLineToArgvW
// gives them, one a line, into the file that the variable names.
TEST(KitScriptChild, WritesItsArguments) {
  const wchar_t* file = _wgetenv(kArgumentsFileVariable);
  if (file == nullptr) GTEST_SKIP() << "runs only as the child of the script tests";
  int count = 0;
  wchar_t** vector = CommandLineToArgvW(GetCommandLineW(), &count);
  ASSERT_NE(vector, nullptr);
  std::string text;
  for (int i = 0; i < count; ++i) text += fromWide(vector[i]) + "\n";
  LocalFree(vector);
  const HANDLE output = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(output, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(output);
}

std::wstring thisProgram() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

// Runs a task's script for this program's child with `arguments`, in a
// folder named `folder`, by cmd as Task Scheduler runs it, and expects the
// child to see each argument whole and the script to end with status 0.
void expectCmdPassesArguments(const std::wstring& folderName, const Arguments& arguments) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + folderName + L" " + std::to_wstring(GetCurrentProcessId());
  support::removeTree(std::filesystem::path(folder));
  std::filesystem::create_directories(std::filesystem::path(folder));
  kit::setLogFolder(folder);
  const std::wstring argumentsFile = folder + L"\\arguments.txt";
  const std::wstring output = folder + L"\\out.txt";
  Arguments command = {thisProgram(), L"--gtest_filter=KitScriptChild.WritesItsArguments"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const std::wstring script = folder + L"\\run.cmd";
  kit::writeText(script, kit::taskScript(command, output));
  SetEnvironmentVariableW(kArgumentsFileVariable, argumentsFile.c_str());
  const kit::ProcessResult ran = kit::runProcess({L"cmd", L"/c", script});
  SetEnvironmentVariableW(kArgumentsFileVariable, nullptr);
  const std::string said = kit::readBytes(output);
  EXPECT_EQ(ran.status, 0U) << said;
  EXPECT_THAT(said, testing::HasSubstr("status 0")) << said;
  std::vector<std::string> seen = kit::lines(kit::readBytes(argumentsFile));
  ASSERT_GE(seen.size(), 2U) << said;
  seen.erase(seen.begin(), seen.begin() + 2);
  EXPECT_EQ(seen, asText(arguments)) << said;
  support::removeTree(std::filesystem::path(folder));
}

TEST(KitScript, CmdGivesTheProgramEveryArgumentWholeWithItsOwnCharacters) {
  expectCmdPassesArguments(L"kit script", {L"50% & more", L"(x)", L"a^b", L"pipe|and<less>", L"%PATH%", L"!x!",
                                           L"blank and trailing\\", L""});
}

TEST(KitScript, CmdReadsAPathBeyondAscii) {
  if (e2e::runningUnderWine()) {
    GTEST_SKIP() << "Wine's cmd has no code page 65001 without a console (chcp 65001 says \"Invalid code page\")";
  }
  expectCmdPassesArguments(L"kit script caf\u00e9", {L"caf\u00e9 \u20ac", L"Ren\u00e9e"});
}

}  // namespace
