// Conversions between the registry's UTF-16 and the program's UTF-8 text.
//
// Registry names may hold unpaired surrogates, so the 8-bit form is WTF-8:
// UTF-8 in which a lone surrogate unit is written as its own three-byte
// sequence. Every UTF-16 sequence without a NUL unit survives a round trip.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// One decoded character of a UTF-8 text.
struct DecodedChar {
  char32_t codePoint;  // U+FFFD when !valid
  std::size_t length;  // bytes consumed, at least 1
  bool valid;          // false for a byte that does not start a valid sequence
};

// Strict UTF-8 decoding at `pos` (no surrogates, no overlong forms, nothing
// above U+10FFFF). An invalid byte is consumed alone.
DecodedChar decodeUtf8(std::string_view text, std::size_t pos);

// Like decodeUtf8, but also accepts the three-byte form of a lone surrogate.
DecodedChar decodeWtf8(std::string_view text, std::size_t pos);

// Appends the UTF-8 (or, for a surrogate, WTF-8) form of `codePoint`.
void appendUtf8(std::string& out, char32_t codePoint);

// Number of characters: code points of valid sequences, plus one per byte
// that is not valid UTF-8.
std::size_t countCharacters(std::string_view text);

// The length in bytes of the longest start of `text` that is whole
// characters and takes at most `units` UTF-16 units as wtf8ToUtf16 converts
// it: a character past U+FFFF takes two, and so do a high and a low
// surrogate written one after the other, which UTF-16 joins into one pair;
// neither is ever cut in half. An invalid byte takes one (U+FFFD).
std::size_t wtf8PrefixWithinUtf16Units(std::string_view text, std::size_t units);

// UTF-16 units up to the first NUL unit (or all of them) as WTF-8.
std::string utf16ToWtf8(std::u16string_view units);

// The inverse of utf16ToWtf8. Text holding a NUL byte is refused (nullopt).
// A byte that is not valid WTF-8 becomes U+FFFD. The result's c_str() is the
// NUL-terminated string the Windows API expects.
std::optional<std::u16string> wtf8ToUtf16(std::string_view text);

}  // namespace text
