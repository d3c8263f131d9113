#include <windows.h>

#include <string_view>

#include "platform/wide_text.h"
#include "platform/win32.h"

namespace platform {
namespace {

constexpr DWORD kMessageFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;  // 0x3200
constexpr DWORD kBufferUnits = 300;
constexpr DWORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 0x0409

}  // namespace

std::string Win32SystemMessages::messageFor(std::uint32_t code) const {
  wchar_t buffer[kBufferUnits];
  DWORD length = FormatMessageW(kMessageFlags, nullptr, code, kUsEnglish, buffer, kBufferUnits, nullptr);
  if (length == 0) length = FormatMessageW(kMessageFlags, nullptr, code, 0, buffer, kBufferUnits, nullptr);
  if (length == 0) return unknownErrorText(code);
  std::wstring_view units(buffer, length);
  while (!units.empty() && (units.back() == L'\r' || units.back() == L'\n')) units.remove_suffix(1);
  return fromWide(units);
}

}  // namespace platform
