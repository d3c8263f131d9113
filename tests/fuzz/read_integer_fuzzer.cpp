// The integer reader on any bytes: it never crashes, a value it accepts reads
// back the same from its decimal form, and plain decimal text agrees with the
// standard library's conversion.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "flags/integer_value.h"
#include "fuzz/fuzz_check.h"

namespace {

// An optional "-" and decimal digits without a leading zero: the one form
// both readers take in the same sense.
bool isPlainDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty() || text.front() == '0') return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = flags::readInteger(text);

  if (read.ok()) {
    const std::string decimal = std::to_string(read.value());
    const auto again = flags::readInteger(decimal);
    fuzz::check(again.ok() && again.value() == read.value(), "an accepted value reads back from its decimal form");
  }

  if (isPlainDecimal(text)) {
    std::int64_t expected = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
    if (error == std::errc()) {
      fuzz::check(end == text.data() + text.size(), "from_chars read the whole text");
      fuzz::check(read.ok() && read.value() == expected, "plain decimal text gives from_chars's value");
    } else {
      fuzz::check(!read.ok() && read.error() == flags::ValueError::outOfRange,
                  "plain decimal text from_chars cannot hold is out of range");
    }
  }
  return 0;
}
