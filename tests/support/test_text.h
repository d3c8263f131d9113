// Text that the unit tests, the Windows tests and the e2e harness share: the
// names of the values they fill a key with, and the lines of an output.
// Header-only, so that the harness needs no test library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// A value name like the real key's: `number` as 16 upper-case hexadecimal
// digits. In the fake registry's units (char16_t) or the Win32 API's
// (wchar_t).
template <class Char = char16_t>
std::basic_string<Char> numberedName(std::uint64_t number) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::basic_string<Char> name(16, Char('0'));
  for (std::size_t i = name.size(); i-- > 0; number >>= 4) name[i] = static_cast<Char>(kDigits[number & 0xF]);
  return name;
}

// `count` numbered names from `first` on.
template <class Char = char16_t>
std::vector<std::basic_string<Char>> numberedNames(std::uint64_t count, std::uint64_t first = 0) {
  std::vector<std::basic_string<Char>> names;
  names.reserve(count);
  for (std::uint64_t number = first; number < first + count; ++number) names.push_back(numberedName<Char>(number));
  return names;
}

// The lines of `text`, split after each line feed and keeping it (the last
// line may have none): what a log file's lines are compared as.
inline std::vector<std::string> linesWithFeeds(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

// The same lines without their line feeds.
inline std::vector<std::string> linesWithoutFeeds(std::string_view text) {
  std::vector<std::string> lines = linesWithFeeds(text);
  for (std::string& line : lines) {
    if (line.ends_with('\n')) line.pop_back();
  }
  return lines;
}

}  // namespace support
