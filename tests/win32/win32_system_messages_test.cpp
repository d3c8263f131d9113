// The text of an error code, as FormatMessageW gives it, under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/wide_text.h"
#include "platform/win32.h"

namespace {

constexpr DWORD kLongMessage = 0x7001;  // in this program's own message table (long_message.mc)

// FormatMessageW's own text for `code`, looked up here without the class.
std::wstring directLookup(DWORD flags, HMODULE module, DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, module, code,
                     MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring units = text ? std::wstring(text, length) : std::wstring();
  LocalFree(text);
  while (!units.empty() && (units.back() == L'\r' || units.back() == L'\n')) units.pop_back();
  return units;
}

// Longer than the 300 units a fixed buffer held, which turned it into
// "winapi error #N".
TEST(Win32SystemMessages, AMessageLongerThanThreeHundredUnitsComesWhole) {
  const HMODULE self = GetModuleHandleW(nullptr);
  const std::wstring expected = directLookup(FORMAT_MESSAGE_FROM_HMODULE, self, kLongMessage);
  ASSERT_GT(expected.size(), 300u) << "the test's message table is missing";
  const platform::Win32SystemMessages messages(reinterpret_cast<std::uintptr_t>(self));
  EXPECT_EQ(messages.messageFor(kLongMessage), platform::fromWide(expected));
  // The system's own table is still searched after the module's.
  EXPECT_EQ(messages.messageFor(ERROR_ACCESS_DENIED), platform::Win32SystemMessages().messageFor(ERROR_ACCESS_DENIED));
}

// Every system message, the longest included, as FormatMessageW gives it.
TEST(Win32SystemMessages, EverySystemMessageComesWhole) {
  const platform::Win32SystemMessages messages;
  std::size_t found = 0;
  std::size_t longest = 0;
  for (DWORD code = 0; code < 16'000; ++code) {
    const std::wstring expected = directLookup(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code);
    if (expected.empty()) continue;
    ++found;
    longest = std::max(longest, expected.size());
    ASSERT_EQ(messages.messageFor(code), platform::fromWide(expected)) << code;
  }
  EXPECT_GT(found, 100u);
  std::printf("%zu system messages, the longest %zu units\n", found, longest);
}

}  // namespace
