#include "kit_process.h"

#include <atomic>
#include <stdexcept>

#include "e2e/e2e_harness.h"

namespace kit {
namespace {

std::wstring logFolder;
std::atomic<unsigned> outputNumber{0};

std::wstring programTag(const std::wstring& program) {
  std::wstring first = program;
  const std::size_t slash = first.find_last_of(L"\\/");
  if (slash != std::wstring::npos) first = first.substr(slash + 1);
  std::wstring tag;
  for (wchar_t c : first) tag.push_back(iswalnum(c) || c == L'_' || c == L'-' ? c : L'_');
  return tag;
}

// A bare program name (reg, msiexec, schtasks...) names the system's own:
// CreateProcessW would look in the kit's folder first, where a program of
// that name must not stand in.
std::wstring systemProgram(const std::wstring& program) {
  if (program.empty() || program.find_first_of(L"\\/\":.") != std::wstring::npos) return program;
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return program;
  const std::wstring folder(system, length);
  for (const std::wstring& candidate :
       {folder + L"\\" + program + L".exe", folder + L"\\WindowsPowerShell\\v1.0\\" + program + L".exe"}) {
    if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  }
  return program;
}

}  // namespace

void setLogFolder(const std::wstring& folder) { logFolder = folder; }

std::wstring nextOutputFile(const std::wstring& tag) {
  if (logFolder.empty()) throw std::logic_error("a child of the kit started before its output folder was set");
  wchar_t number[16];
  swprintf(number, 16, L"%04u", ++outputNumber);
  return logFolder + L"\\" + number + L"-" + tag + L".txt";
}

std::wstring commandLine(const std::vector<std::wstring>& arguments, const std::wstring& alsoQuoted) {
  if (arguments.empty() || arguments.front().empty() || arguments.front().find(L'"') != std::wstring::npos) {
    throw std::invalid_argument("a command line needs a program's name without quotes");
  }
  const std::wstring& program = arguments.front();
  std::wstring line =
      program.find_first_of(L" \t" + alsoQuoted) == std::wstring::npos ? program : L"\"" + program + L"\"";
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::wstring& argument = arguments[i];
    line += L' ';
    const bool quoted = argument.empty() || argument.find_first_of(L" \t\"" + alsoQuoted) != std::wstring::npos;
    line += quoted ? quoteArgument(argument) : argument;
  }
  return line;
}

Process::Process(const std::vector<std::wstring>& arguments, const ProcessOptions& options,
                 const std::wstring& outputFile)
    : outputFile_(outputFile) {
  std::vector<std::wstring> resolved = arguments;
  if (!resolved.empty()) resolved.front() = systemProgram(resolved.front());
  const std::wstring line = commandLine(resolved);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  OwnedHandle output;
  OwnedHandle input;
  const bool redirected = !options.newConsole && !options.inheritConsole;
  if (redirected) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    output = OwnedHandle(CreateFileW(outputFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    input = OwnedHandle(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!output.valid() || !input.valid()) throw std::runtime_error("CreateFileW of a child's output failed");
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
  }
  PROCESS_INFORMATION process{};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (options.newConsole ? CREATE_NEW_CONSOLE : 0);
  if (!e2e::createProcess(nullptr, line, redirected ? TRUE : FALSE, flags, nullptr,
                          options.directory.empty() ? nullptr : options.directory.c_str(), startup, process)) {
    throw std::runtime_error("CreateProcessW failed (error " + std::to_string(GetLastError()) +
                             "): " + platform::fromWide(line));
  }
  CloseHandle(process.hThread);
  process_ = OwnedHandle(process.hProcess);
  deadline_ = GetTickCount64() + options.timeoutMilliseconds;
}

Process::~Process() {
  if (process_.valid() && !waitFor(0)) kill();
}

bool Process::waitFor(DWORD milliseconds) const {
  return WaitForSingleObject(process_.get(), milliseconds) == WAIT_OBJECT_0;
}

void Process::kill() {
  TerminateProcess(process_.get(), 1);
  WaitForSingleObject(process_.get(), 30'000);
}

ProcessResult Process::wait() {
  ProcessResult result;
  const ULONGLONG now = GetTickCount64();
  const DWORD left = now < deadline_ ? static_cast<DWORD>(deadline_ - now) : 0;
  if (!waitFor(left)) {
    kill();
    result.timedOut = true;
  }
  GetExitCodeProcess(process_.get(), &result.status);
  result.outputFile = outputFile_;
  result.output = readBytes(outputFile_);
  return result;
}

ProcessResult runProcess(const std::vector<std::wstring>& arguments, const ProcessOptions& options) {
  Process process(arguments, options, nextOutputFile(programTag(arguments.empty() ? L"" : arguments.front())));
  return process.wait();
}

std::wstring quoteArgument(const std::wstring& argument) {
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    result.push_back(c);
  }
  result.append(backslashes * 2, L'\\');
  result.push_back(L'"');
  return result;
}

std::string readBytes(const std::wstring& path) { return support::readFile(path).value_or(std::string()); }

}  // namespace kit
