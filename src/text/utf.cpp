#include "text/utf.h"

namespace text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

DecodedChar decode(std::string_view text, std::size_t pos, bool allowSurrogates) {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const DecodedChar invalid{kReplacement, 1, false};
  const unsigned char lead = byteAt(pos);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length;
  char32_t codePoint;
  unsigned char secondLow = 0x80, secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED && !allowSurrogates) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return invalid;
  }
  if (pos + length > text.size()) return invalid;
  const unsigned char second = byteAt(pos + 1);
  if (second < secondLow || second > secondHigh) return invalid;
  codePoint = (codePoint << 6) | (second & 0x3F);
  for (std::size_t i = 2; i < length; ++i) {
    const unsigned char next = byteAt(pos + i);
    if (!isContinuation(next)) return invalid;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  return {codePoint, length, true};
}

}  // namespace

DecodedChar decodeUtf8(std::string_view text, std::size_t pos) { return decode(text, pos, false); }

DecodedChar decodeWtf8(std::string_view text, std::size_t pos) { return decode(text, pos, true); }

void appendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

std::size_t countCharacters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += decodeUtf8(text, pos).length) ++count;
  return count;
}

std::size_t wtf8PrefixWithinUtf16Units(std::string_view text, std::size_t units) {
  const auto isHigh = [](const DecodedChar& c) { return c.valid && c.codePoint >= 0xD800 && c.codePoint <= 0xDBFF; };
  const auto isLow = [](const DecodedChar& c) { return c.valid && c.codePoint >= 0xDC00 && c.codePoint <= 0xDFFF; };
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedChar decoded = decodeWtf8(text, pos);
    std::size_t length = decoded.length;
    std::size_t needed = decoded.codePoint >= 0x10000 ? 2 : 1;
    if (isHigh(decoded) && pos + length < text.size()) {
      if (const DecodedChar next = decodeWtf8(text, pos + length); isLow(next)) {
        length += next.length;
        needed = 2;
      }
    }
    if (used + needed > units) break;
    used += needed;
    pos += length;
  }
  return pos;
}

std::string utf16ToWtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit == 0) break;
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else {
      appendUtf8(out, unit);  // a lone surrogate gets its own three bytes
    }
  }
  return out;
}

std::optional<std::u16string> wtf8ToUtf16(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar decoded = decodeWtf8(text, pos);
    pos += decoded.length;
    if (decoded.codePoint >= 0x10000) {
      const char32_t offset = decoded.codePoint - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(decoded.codePoint));
    }
  }
  return out;
}

}  // namespace text
