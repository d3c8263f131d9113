#include "flags/integer_value.h"

#include <limits>

namespace flags {
namespace {

constexpr std::uint64_t kMaxMagnitude = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::uint64_t kMaxNegative = kMaxPositive + 1;

// The digit's value, 0 to 35, or -1 for a character that is no digit.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

int prefixBase(char letter) {
  switch (letter) {
    case 'b':
    case 'B':
      return 2;
    case 'o':
    case 'O':
      return 8;
    case 'x':
    case 'X':
      return 16;
    default:
      return 0;
  }
}

// Each underscore must follow a digit (or the base prefix) and be followed by
// a digit. `digits` holds only digits and underscores here.
bool underscoresWellPlaced(std::string_view digits, bool afterPrefix) {
  bool previousIsDigit = afterPrefix;
  for (const char c : digits) {
    if (c == '_') {
      if (!previousIsDigit) return false;
      previousIsDigit = false;
    } else {
      previousIsDigit = true;
    }
  }
  return previousIsDigit;
}

}  // namespace

std::string_view errorText(ValueError error) {
  return error == ValueError::outOfRange ? "value out of range" : "parse error";
}

base::Result<std::int64_t, ValueError> readInteger(std::string_view text) {
  if (text.empty()) return ValueError::parseError;

  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }

  int base = 10;
  bool prefixed = false;
  if (text.size() > 2 && text[0] == '0' && prefixBase(text[1]) != 0) {
    base = prefixBase(text[1]);
    prefixed = true;
    text.remove_prefix(2);
  } else if (!text.empty() && text[0] == '0') {
    base = 8;  // the leading zero stays, as the first digit
  }

  std::uint64_t magnitude = 0;
  bool anyDigit = false;
  bool anyUnderscore = false;
  for (const char c : text) {
    if (c == '_') {
      anyUnderscore = true;
      continue;
    }
    const int digit = digitValue(c);
    if (digit < 0 || digit >= base) return ValueError::parseError;
    const auto unsignedBase = static_cast<std::uint64_t>(base);
    const auto unsignedDigit = static_cast<std::uint64_t>(digit);
    if (magnitude > (kMaxMagnitude - unsignedDigit) / unsignedBase) return ValueError::outOfRange;
    magnitude = magnitude * unsignedBase + unsignedDigit;
    anyDigit = true;
  }
  if (!anyDigit) return ValueError::parseError;
  if (anyUnderscore && !underscoresWellPlaced(text, prefixed)) return ValueError::parseError;

  if (negative) {
    if (magnitude > kMaxNegative) return ValueError::outOfRange;
    if (magnitude == kMaxNegative) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return ValueError::outOfRange;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace flags
