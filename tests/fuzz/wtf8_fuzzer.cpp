// The conversions between the registry's UTF-16 and WTF-8 on any input.
//
// The bytes are read twice: as text for wtf8ToUtf16, and as little-endian
// UTF-16 units for utf16ToWtf8. Registry names are unit sequences, so those
// without a NUL unit must come back exactly, lone surrogates included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "text/utf.h"

namespace {

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::u16string unitsOf(const std::uint8_t* data, std::size_t size) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  return units;
}

// WTF-8 in its one canonical form: every sequence valid, and no high
// surrogate written just before a low one (that pair has a four-byte form).
bool isCanonicalWtf8(std::string_view text) {
  bool afterHigh = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const text::DecodedChar decoded = text::decodeWtf8(text, pos);
    if (!decoded.valid) return false;
    if (afterHigh && isLowSurrogate(decoded.codePoint)) return false;
    afterHigh = isHighSurrogate(decoded.codePoint);
    pos += decoded.length;
  }
  return true;
}

// The code points of canonical WTF-8 text, one per unit or pair.
std::size_t codePointsOf(const std::u16string& units) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < units.size(); ++i, ++count) {
    if (isHighSurrogate(units[i]) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) ++i;
  }
  return count;
}

void checkUnits(const std::u16string& units) {
  const std::u16string_view beforeNul(units.data(), std::min(units.find(u'\0'), units.size()));
  const std::string wtf8 = text::utf16ToWtf8(units);

  fuzz::check(wtf8 == text::utf16ToWtf8(beforeNul), "utf16ToWtf8 stops at the first NUL unit");
  fuzz::check(wtf8.find('\0') == std::string::npos, "utf16ToWtf8 writes no NUL byte");
  fuzz::check(isCanonicalWtf8(wtf8), "utf16ToWtf8 writes canonical WTF-8");
  std::size_t decoded = 0;
  for (std::size_t pos = 0; pos < wtf8.size(); pos += text::decodeWtf8(wtf8, pos).length) ++decoded;
  fuzz::check(decoded == codePointsOf(std::u16string(beforeNul)), "one character per unit or surrogate pair");

  const std::optional<std::u16string> back = text::wtf8ToUtf16(wtf8);
  fuzz::check(back.has_value(), "the WTF-8 of units converts back");
  fuzz::check(*back == beforeNul, "units without a NUL survive the round trip unchanged");
}

void checkBytes(std::string_view bytes) {
  const std::optional<std::u16string> units = text::wtf8ToUtf16(bytes);
  const bool hasNul = bytes.find('\0') != std::string_view::npos;
  fuzz::check(units.has_value() != hasNul, "wtf8ToUtf16 refuses exactly the texts with a NUL byte");
  if (!units) return;
  fuzz::check(units->find(u'\0') == std::u16string::npos, "wtf8ToUtf16 makes no NUL unit");
  fuzz::check(units->c_str()[units->size()] == u'\0', "the result is NUL-terminated");
  // Canonical text names exactly one unit sequence and is its only form.
  if (isCanonicalWtf8(bytes)) {
    fuzz::check(text::utf16ToWtf8(*units) == bytes, "canonical WTF-8 survives the round trip unchanged");
  }
  // Whatever the bytes, their units are a fixed point of the round trip.
  checkUnits(*units);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  checkUnits(unitsOf(data, size));
  return 0;
}
