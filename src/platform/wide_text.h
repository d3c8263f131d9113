// The program's text at the Win32 edge: WTF-8 to and from the UTF-16 units
// that the W functions take as wchar_t. Windows only, for the *_win32.cpp
// files and the Windows tests; it does not need <windows.h>.
//
// Both directions go through text/utf.h, so a lone surrogate that came in
// from the command line, a file name or a registry name goes out as the same
// unit, whichever Win32 call it reaches.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text/utf.h"

namespace platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "on Windows a wchar_t is one UTF-16 unit");

// The units of `text`, for a W function. Text holding a NUL byte is refused
// (nullopt): as a NUL-terminated argument it would name something shorter.
// A byte that is not valid WTF-8 becomes U+FFFD.
inline std::optional<std::wstring> toWide(std::string_view text) {
  const std::optional<std::u16string> units = text::wtf8ToUtf16(text);
  if (!units) return std::nullopt;
  return std::wstring(units->begin(), units->end());
}

// `units` up to the first NUL unit (or all of them) as WTF-8. A pointer is
// read up to its NUL; a counted result is passed with its length.
inline std::string fromWide(std::wstring_view units) {
  return text::utf16ToWtf8(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
}

// A fixed-size buffer that a W function filled: read up to its NUL, and never
// past its end when the NUL is missing.
template <std::size_t N>
std::string fromWide(const wchar_t (&buffer)[N]) {
  return fromWide(std::wstring_view(buffer, N));
}

// The same units as the W functions' type, for the UTF-16 buffers of the
// portable registry interface.
inline const wchar_t* asWide(const char16_t* units) { return reinterpret_cast<const wchar_t*>(units); }
inline wchar_t* asWide(char16_t* units) { return reinterpret_cast<wchar_t*>(units); }

}  // namespace platform
