#include "text/quote.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "text/utf.h"

namespace text {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

constexpr CodePointRange kPrintableRanges[] = {
#include "text/unicode_printable.inc"
};

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHexDigits[(value >> shift) & 0xF]);
}

}  // namespace

bool isPrintable(char32_t codePoint) {
  if (codePoint == U' ') return true;
  const auto* end = std::end(kPrintableRanges);
  const auto* range = std::upper_bound(std::begin(kPrintableRanges), end, codePoint,
                                       [](char32_t value, const CodePointRange& r) { return value < r.first; });
  if (range == std::begin(kPrintableRanges)) return false;
  --range;
  return codePoint <= range->last;
}

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar decoded = decodeUtf8(text, pos);
    const std::string_view bytes = text.substr(pos, decoded.length);
    pos += decoded.length;
    if (!decoded.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(bytes[0]), 2);
      continue;
    }
    const char32_t c = decoded.codePoint;
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\a':
        out += "\\a";
        continue;
      case U'\b':
        out += "\\b";
        continue;
      case U'\f':
        out += "\\f";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (isPrintable(c)) {
      out += bytes;
    } else if (c < U' ' || c == 0x7F) {
      out += "\\x";
      appendHex(out, c, 2);
    } else if (c <= 0xFFFF) {
      out += "\\u";
      appendHex(out, c, 4);
    } else {
      out += "\\U";
      appendHex(out, c, 8);
    }
  }
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

}  // namespace text
