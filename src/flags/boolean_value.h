// Reading a command-line boolean: the words that set an option to true or
// false.
#pragma once

#include <optional>
#include <string_view>

namespace flags {

// True for "1", "t", "T", "true", "TRUE" or "True"; false for "0", "f", "F",
// "false", "FALSE" or "False"; nothing for every other text (the reason is
// then "parse error").
std::optional<bool> readBoolean(std::string_view text);

}  // namespace flags
