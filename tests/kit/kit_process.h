// The kit runner's child processes: every program the kit starts runs with
// its output in a file of out\logs (never a pipe, which a stuck child could
// fill), a time limit, and its handles owned.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kit {

// Owns one kernel handle.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct ProcessOptions {
  // The child is killed when it runs longer.
  DWORD timeoutMilliseconds = 600'000;
  // A console of its own (CREATE_NEW_CONSOLE), with the console's own
  // standard handles instead of the output file.
  bool newConsole = false;
  // The runner's own standard handles (a console the runner has), instead of
  // the output file.
  bool inheritConsole = false;
  std::wstring directory;  // empty: the runner's
};

struct ProcessResult {
  DWORD status = 0;
  bool timedOut = false;
  std::string output;       // standard output and error, as bytes
  std::wstring outputFile;  // where they are kept
};

// Every child of the kit gets its command line from this one function: the
// program (element 0) and each argument, as CommandLineToArgvW and the C
// runtime split them back. The program is quoted as CreateProcessW reads
// element 0 (a quote to the next quote, backslashes as they stand), each
// other argument when it is empty or holds a blank, a tab or a quote, and
// each one that holds a character of `alsoQuoted` (for a reader with rules
// of its own, such as cmd).
std::wstring commandLine(const std::vector<std::wstring>& arguments, const std::wstring& alsoQuoted = L"");

// A started child; killed when it is destroyed while still running.
class Process {
 public:
  Process(const std::vector<std::wstring>& arguments, const ProcessOptions& options, const std::wstring& outputFile);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits up to the time limit (the rest of it), kills the child when it is
  // exceeded, and returns what it did.
  ProcessResult wait();
  // Waits at most `milliseconds`; true when the child has ended.
  bool waitFor(DWORD milliseconds) const;
  void kill();
  const std::wstring& outputFile() const { return outputFile_; }

 private:
  OwnedHandle process_;
  std::wstring outputFile_;
  ULONGLONG deadline_ = 0;
};

// The folder where every child's output file goes (out\logs). No child
// starts before it is set.
void setLogFolder(const std::wstring& folder);
// A fresh output file name in the log folder, named after `tag`.
std::wstring nextOutputFile(const std::wstring& tag);

// Runs the program `arguments[0]` with the other arguments to its end (or
// its time limit). A bare program name (reg, schtasks...) is the system's.
ProcessResult runProcess(const std::vector<std::wstring>& arguments, const ProcessOptions& options = {});

// `argument` quoted for a command line as the C runtime splits it.
std::wstring quoteArgument(const std::wstring& argument);

// The bytes of a file; empty when it cannot be read.
std::string readBytes(const std::wstring& path);

}  // namespace kit
