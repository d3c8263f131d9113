// Reading a command-line integer: optional sign, optional base prefix,
// underscores between digits, 64-bit signed range.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace flags {

enum class ValueError { parseError, outOfRange };

// "parse error" or "value out of range".
std::string_view errorText(ValueError error);

// The value of `text`: decimal; octal after a leading "0"; binary, octal or
// hexadecimal after "0b", "0o" or "0x" (either case) when a digit may
// follow. A character that is no digit of the base is a parse error and a
// magnitude past 2^64 - 1 is out of range, whichever the left-to-right read
// meets first; misplaced underscores and then the signed range are checked
// only once the whole text has been read.
base::Result<std::int64_t, ValueError> readInteger(std::string_view text);

}  // namespace flags
