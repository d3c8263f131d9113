// Double-quoted text with backslash escapes: the form printed by %q and
// used for log field values that are not bare.
#pragma once

#include <string>
#include <string_view>

namespace text {

// A Unicode letter, mark, number, punctuation character or symbol, or the
// ASCII space.
bool isPrintable(char32_t codePoint);

// `text` between double quotes. Printable characters stay as they are, the
// usual control characters become \a \b \f \n \r \t \v, other control
// characters and bytes that are not valid UTF-8 become \xHH, and other
// characters that are not printable become \uHHHH or \UHHHHHHHH.
std::string quote(std::string_view text);

// Appends quote(text) to out.
void appendQuoted(std::string& out, std::string_view text);

}  // namespace text
