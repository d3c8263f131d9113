// Win32Console writing to standard error when it is a file, a pipe or
// unusable. The console itself is in win32_console_pty_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

// Mixes colour escapes, two- and three-byte UTF-8 characters and a lone 0xff, which is never valid
// UTF-8. A round trip through UTF-16 would replace that byte, so an exact match shows that nothing
// was converted.
const std::string kLine = "\x1b[36mINFO\x1b[0m[05 Mar 24 09:07 CET] Z\xc3\xbcrich \xe6\x97\xa5\xe6\x9c\xac \xff end\n";

// Points standard error elsewhere for one test.
class Win32ConsoleTest : public testing::Test {
 protected:
  void SetUp() override { saved_ = GetStdHandle(STD_ERROR_HANDLE); }
  // Standard error is restored before the handles close, so it never refers to a closed one. The
  // file goes last: its handles don't share deletion, so DeleteFileW would fail while one is open.
  void TearDown() override {
    SetStdHandle(STD_ERROR_HANDLE, saved_);
    for (HANDLE handle : opened_) CloseHandle(handle);
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }

  // A new temporary file, opened with `access`.
  HANDLE temporaryFile(DWORD access) {
    wchar_t directory[MAX_PATH];
    wchar_t name[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    // With 0 as the number, this call also creates the file, so the CREATE_ALWAYS below opens and
    // empties an existing one.
    GetTempFileNameW(directory, L"htc", 0, name);
    path_ = name;
    HANDLE file = CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    opened_.push_back(file);
    return file;
  }

  // Reads at most 4096 bytes. Sharing write access is required because the test's writing handle
  // is still open.
  std::string fileContents() {
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string contents(4096, '\0');
    DWORD read = 0;
    ReadFile(file, contents.data(), static_cast<DWORD>(contents.size()), &read, nullptr);
    CloseHandle(file);
    contents.resize(read);
    return contents;
  }

  // Built before a test redirects standard error, so the tests need the handle looked up at call
  // time.
  platform::Win32Console console_;
  HANDLE saved_ = nullptr;
  std::vector<HANDLE> opened_;
  std::wstring path_;
};

TEST_F(Win32ConsoleTest, AFileGetsTheUtf8BytesUnchanged) {
  SetStdHandle(STD_ERROR_HANDLE, temporaryFile(GENERIC_WRITE));
  console_.enableVirtualTerminalOnError();  // not a console: nothing happens
  EXPECT_TRUE(console_.writeError(kLine).ok());
  EXPECT_TRUE(console_.writeError("second\n").ok());
  EXPECT_EQ(fileContents(), kLine + "second\n");
}

TEST_F(Win32ConsoleTest, APipeGetsTheUtf8BytesUnchanged) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  opened_.push_back(readEnd);
  opened_.push_back(writeEnd);
  SetStdHandle(STD_ERROR_HANDLE, writeEnd);
  EXPECT_TRUE(console_.writeError(kLine).ok());
  // The 16 spare bytes let surplus output show up as a mismatch instead of being cut off.
  std::string received(kLine.size() + 16, '\0');
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(readEnd, received.data(), static_cast<DWORD>(received.size()), &read, nullptr));
  received.resize(read);
  EXPECT_EQ(received, kLine);
}

TEST_F(Win32ConsoleTest, AFailedWriteNamesTheStreamAndTheSystemError) {
  const platform::Win32SystemMessages messages;
  // A valid handle without write access, so the write fails with ERROR_ACCESS_DENIED.
  SetStdHandle(STD_ERROR_HANDLE, temporaryFile(GENERIC_READ));
  {
    const auto written = console_.writeError(kLine);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "write /dev/stderr: " + messages.messageFor(ERROR_ACCESS_DENIED));
  }
  SetStdHandle(STD_ERROR_HANDLE, nullptr);  // no standard error at all
  console_.enableVirtualTerminalOnError();
  {
    const auto written = console_.writeError(kLine);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "write /dev/stderr: " + messages.messageFor(ERROR_INVALID_HANDLE));
  }
  // Without real system text, the comparison above could pass on the fallback wording alone.
  EXPECT_NE(messages.messageFor(ERROR_INVALID_HANDLE), platform::unknownErrorText(ERROR_INVALID_HANDLE));
}

}  // namespace
