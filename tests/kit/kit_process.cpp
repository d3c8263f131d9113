#include "kit_process.h"

#include <atomic>
#include <stdexcept>

#include "e2e/e2e_harness.h"

namespace kit {
namespace {

std::wstring logFolder = L".";
std::atomic<unsigned> outputNumber{0};

std::wstring programTag(const std::wstring& commandLine) {
  std::wstring first = commandLine;
  if (!first.empty() && first.front() == L'"') {
    first = first.substr(1, first.find(L'"', 1) - 1);
  } else {
    first = first.substr(0, first.find(L' '));
  }
  const std::size_t slash = first.find_last_of(L"\\/");
  if (slash != std::wstring::npos) first = first.substr(slash + 1);
  std::wstring tag;
  for (wchar_t c : first) tag.push_back(iswalnum(c) || c == L'_' || c == L'-' ? c : L'_');
  return tag;
}

// A command line that starts with a bare program name (reg, msiexec,
// schtasks...) names the system's own: CreateProcessW would look in the
// kit's folder first, where a program of that name must not stand in.
std::wstring withSystemProgram(const std::wstring& commandLine) {
  const std::size_t end = commandLine.find(L' ');
  const std::wstring first = commandLine.substr(0, end);
  if (first.empty() || first.find_first_of(L"\\/\":.") != std::wstring::npos) return commandLine;
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return commandLine;
  const std::wstring folder(system, length);
  for (const std::wstring& candidate :
       {folder + L"\\" + first + L".exe", folder + L"\\WindowsPowerShell\\v1.0\\" + first + L".exe"}) {
    if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return L"\"" + candidate + L"\"" + (end == std::wstring::npos ? L"" : commandLine.substr(end));
    }
  }
  return commandLine;
}

}  // namespace

void setLogFolder(const std::wstring& folder) { logFolder = folder; }

std::wstring nextOutputFile(const std::wstring& tag) {
  wchar_t number[16];
  swprintf(number, 16, L"%04u", ++outputNumber);
  return logFolder + L"\\" + number + L"-" + tag + L".txt";
}

Process::Process(const std::wstring& commandLine, const ProcessOptions& options, const std::wstring& outputFile)
    : outputFile_(outputFile) {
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
  if (!e2e::createProcess(nullptr, withSystemProgram(commandLine), redirected ? TRUE : FALSE, flags, nullptr,
                          options.directory.empty() ? nullptr : options.directory.c_str(), startup, process)) {
    throw std::runtime_error("CreateProcessW failed (error " + std::to_string(GetLastError()) +
                             "): " + platform::fromWide(commandLine));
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

ProcessResult runProcess(const std::wstring& commandLine, const ProcessOptions& options) {
  Process process(commandLine, options, nextOutputFile(programTag(commandLine)));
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
