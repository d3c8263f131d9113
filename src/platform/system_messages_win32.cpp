#include <windows.h>

#include <string_view>

#include "platform/win32.h"
#include "text/utf.h"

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
  std::u16string_view units(reinterpret_cast<const char16_t*>(buffer), length);
  while (!units.empty() && (units.back() == u'\r' || units.back() == u'\n')) units.remove_suffix(1);
  return text::utf16ToWtf8(units);  // stops at a NUL
}

}  // namespace platform
