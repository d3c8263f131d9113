#include <windows.h>

#include <memory>
#include <string_view>

#include "platform/wide_text.h"
#include "platform/win32.h"

namespace platform {
namespace {

constexpr DWORD kMessageFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;  // 0x3200
constexpr DWORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);                       // 0x0409

struct LocalFreeDeleter {
  void operator()(wchar_t* text) const { LocalFree(text); }
};
using LocalText = std::unique_ptr<wchar_t, LocalFreeDeleter>;

// The whole message, however long: the system allocates the buffer.
std::wstring_view lookUp(DWORD flags, HMODULE source, DWORD code, DWORD language, LocalText& text) {
  wchar_t* allocated = nullptr;
  const DWORD length = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, source, code, language,
                                      reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
  text.reset(allocated);
  if (length == 0 || !allocated) return {};
  return {allocated, length};
}

}  // namespace

std::string Win32SystemMessages::messageFor(std::uint32_t code) const {
  // A module's table, where one is given, comes before the system's.
  const auto module = reinterpret_cast<HMODULE>(module_);  // NOLINT(performance-no-int-to-ptr)
  const DWORD flags = module ? kMessageFlags | FORMAT_MESSAGE_FROM_HMODULE : kMessageFlags;
  LocalText text;
  std::wstring_view units = lookUp(flags, module, code, kUsEnglish, text);
  if (units.empty()) units = lookUp(flags, module, code, 0, text);
  if (units.empty()) return unknownErrorText(code);
  while (!units.empty() && (units.back() == L'\r' || units.back() == L'\n')) units.remove_suffix(1);
  units = units.substr(0, units.find(L'\0'));
  return fromWide(units);
}

}  // namespace platform
