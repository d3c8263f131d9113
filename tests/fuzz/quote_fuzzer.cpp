// %q and the log layouts' value text on any bytes.
//
// A strict reader takes the quoted form back: it accepts only the one form
// the quoting should write for each input, and must give back exactly the
// input bytes, invalid UTF-8 included. That the reader recovers every input
// shows the quoted form is unambiguous.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "logging/layouts.h"
#include "text/format.h"
#include "text/quote.h"
#include "text/utf.h"

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Characters that are never printable, known without the quoting's table:
// controls, spaces other than the ASCII one, line and paragraph separators,
// invisible format characters, private use and noncharacters.
constexpr Range kNeverRaw[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},    {0x061C, 0x061C},
    {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
    {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool neverRaw(char32_t c) {
  for (const Range& range : kNeverRaw) {
    if (c >= range.first && c <= range.last) return true;
  }
  return (c & 0xFFFE) == 0xFFFE;  // the last two code points of every plane
}

std::optional<std::uint32_t> lowerHex(std::string_view text, std::size_t pos, std::size_t digits) {
  if (pos + digits > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = pos; i < pos + digits; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      value = value * 16 + static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value = value * 16 + static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

char shortEscape(char letter) {
  switch (letter) {
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    default:
      return 0;
  }
}

bool hasShortEscape(std::uint32_t byte) {
  return byte == '\a' || byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t' || byte == '\v';
}

// The bytes of a quoted text that starts at quoted[pos]; pos ends after its
// closing quote. Nothing when any part of it is not in its one allowed form.
std::optional<std::string> unquote(std::string_view quoted, std::size_t& pos) {
  if (pos >= quoted.size() || quoted[pos] != '"') return std::nullopt;
  ++pos;
  std::string bytes;
  std::vector<std::size_t> rawBytes;  // where a \x escape stood for a byte of invalid UTF-8
  for (;;) {
    if (pos >= quoted.size()) return std::nullopt;
    const text::DecodedChar decoded = text::decodeUtf8(quoted, pos);
    if (!decoded.valid) return std::nullopt;
    const char32_t c = decoded.codePoint;
    if (c == U'"') {
      ++pos;
      break;
    }
    if (c != U'\\') {
      if (neverRaw(c) || !text::isPrintable(c)) return std::nullopt;
      bytes.append(quoted.substr(pos, decoded.length));
      pos += decoded.length;
      continue;
    }
    if (++pos >= quoted.size()) return std::nullopt;
    const char letter = quoted[pos++];
    if (letter == '"' || letter == '\\') {
      bytes.push_back(letter);
    } else if (const char control = shortEscape(letter)) {
      bytes.push_back(control);
    } else if (letter == 'x') {
      const std::optional<std::uint32_t> value = lowerHex(quoted, pos, 2);
      if (!value) return std::nullopt;
      pos += 2;
      const bool control = (*value < 0x20 && !hasShortEscape(*value)) || *value == 0x7F;
      if (!control && *value < 0x80) return std::nullopt;
      if (*value >= 0x80) rawBytes.push_back(bytes.size());
      bytes.push_back(static_cast<char>(*value));
    } else if (letter == 'u' || letter == 'U') {
      const std::size_t digits = letter == 'u' ? 4 : 8;
      const std::optional<std::uint32_t> value = lowerHex(quoted, pos, digits);
      if (!value) return std::nullopt;
      pos += digits;
      const bool fits = letter == 'u' ? (*value >= 0x80 && *value <= 0xFFFF) : (*value > 0xFFFF && *value <= 0x10FFFF);
      const bool surrogate = *value >= 0xD800 && *value <= 0xDFFF;
      if (!fits || surrogate) return std::nullopt;
      if (text::isPrintable(*value)) return std::nullopt;  // printable characters are written as they are
      text::appendUtf8(bytes, *value);
    } else {
      return std::nullopt;
    }
  }
  // A byte may only be escaped by value where it really is not valid UTF-8.
  for (const std::size_t at : rawBytes) {
    if (text::decodeUtf8(bytes, at).valid) return std::nullopt;
  }
  return bytes;
}

bool isBareByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// A value of a key=value line at line[pos], bare or quoted.
std::optional<std::string> readValue(std::string_view line, std::size_t& pos) {
  if (pos < line.size() && line[pos] == '"') return unquote(line, pos);
  const std::size_t start = pos;
  while (pos < line.size() && isBareByte(line[pos])) ++pos;
  return std::string(line.substr(start, pos - start));
}

// The entries of a plain line, in order; nothing for a line in another form.
std::optional<std::vector<std::pair<std::string, std::string>>> readPlainLine(std::string_view line) {
  if (line.empty() || line.back() != '\n') return std::nullopt;
  line.remove_suffix(1);
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (!entries.empty()) {
      if (line[pos] != ' ') return std::nullopt;
      ++pos;
    }
    const std::size_t equals = line.find('=', pos);
    if (equals == std::string_view::npos) return std::nullopt;
    std::string key(line.substr(pos, equals - pos));
    pos = equals + 1;
    std::optional<std::string> value = readValue(line, pos);
    if (!value) return std::nullopt;
    entries.emplace_back(std::move(key), std::move(*value));
  }
  return entries;
}

void checkQuoted(std::string_view input) {
  const std::string quoted = text::quote(input);
  fuzz::check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
              "the quoted text starts and ends with a double quote");
  for (std::size_t pos = 0; pos < quoted.size();) {
    const text::DecodedChar decoded = text::decodeUtf8(quoted, pos);
    fuzz::check(decoded.valid, "the quoted text is valid UTF-8");
    fuzz::check(decoded.codePoint >= 0x20 && !(decoded.codePoint >= 0x7F && decoded.codePoint <= 0x9F),
                "the quoted text holds no raw control character");
    pos += decoded.length;
  }
  std::size_t pos = 0;
  const std::optional<std::string> back = unquote(quoted, pos);
  fuzz::check(back.has_value() && pos == quoted.size(), "the quoted text is in its strict form");
  fuzz::check(*back == input, "the quoted text reads back to exactly the input bytes");
  fuzz::check(text::format("%q", std::string(input)) == quoted, "%q prints the quoted text");
}

void checkValueText(std::string_view input) {
  std::string value;
  logging::appendValueText(value, input);
  bool bare = true;
  for (const char c : input) bare = bare && isBareByte(c);
  if (bare) {
    fuzz::check(value == input, "a value of only the allowed characters is written bare");
  } else {
    fuzz::check(value == text::quote(input), "any other value is quoted");
  }

  const platform::LocalTime time{{2024, 3, 5, 9, 7, 0, 0}, "CET", 60};
  logging::Record record{time, logging::Level::info, std::string(input), {{"k", std::string(input)}}};
  const std::string plain = logging::plainLine(record);
  fuzz::check(plain.find('\n') == plain.size() - 1, "a plain line holds no line feed but its last byte");
  const auto entries = readPlainLine(plain);
  fuzz::check(entries.has_value(), "the plain line reads back entry by entry");
  std::vector<std::pair<std::string, std::string>> expected = {{"time", "05 Mar 24 09:07 CET"}, {"level", "info"}};
  if (!input.empty()) expected.emplace_back("msg", input);
  expected.emplace_back("k", input);
  fuzz::check(*entries == expected, "the plain line's entries hold the message and the field value");

  logging::Record coloured{time, logging::Level::warning, "m", {{"k", std::string(input)}}};
  const std::string colouredLine = logging::colouredLine(coloured);
  const std::string tail = "k\x1b[0m=" + value + "\n";
  fuzz::check(colouredLine.size() >= tail.size() && colouredLine.ends_with(tail),
              "the coloured line ends with the same value text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkQuoted(input);
  checkValueText(input);
  return 0;
}
