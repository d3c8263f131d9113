// Command lines with the argument vectors CommandLineToArgvW gives for them:
// the host test checks the splitter against this table, the Windows test
// checks CommandLineToArgvW itself and the splitter against it.
#pragma once

#include <string>
#include <vector>

namespace support {

struct CommandLineCase {
  std::string line;
  std::vector<std::string> arguments;
};

inline const std::vector<CommandLineCase> kCommandLineCases = {
    // Element 0: to the first blank or tab, or from a quote to the next one,
    // with backslashes kept as they are.
    {"x.exe", {"x.exe"}},
    {"x.exe a b", {"x.exe", "a", "b"}},
    {"x.exe\targ1\targ2", {"x.exe", "arg1", "arg2"}},
    {R"("C:\Program Files\x.exe" -h)", {R"(C:\Program Files\x.exe)", "-h"}},
    {R"(C:\dir\x.exe\ a)", {R"(C:\dir\x.exe\)", "a"}},
    {R"("C:\dir\\" a)", {R"(C:\dir\\)", "a"}},
    {R"(a\"b c)", {R"(a\"b)", "c"}},
    {R"(123\"abc" d e)", {R"(123\"abc")", "d", "e"}},
    {R"("a\"b c)", {R"(a\)", "b", "c"}},
    {R"("a b"c d)", {"a b", "c", "d"}},
    {R"("a b)", {"a b"}},
    {R"("")", {""}},
    {R"("" a)", {"", "a"}},
    {R"(x"y z")", {R"(x"y)", "z"}},
    {" a b", {"", "a", "b"}},
    {"\tx", {"", "x"}},
    {" \t  ", {""}},
    {R"(  "a b" c)", {"", "a b", "c"}},
    // The other elements: Microsoft's examples.
    {R"(x "abc" d e)", {"x", "abc", "d", "e"}},
    {R"(x a\\\b d"e f"g h)", {"x", R"(a\\\b)", "de fg", "h"}},
    {R"(x a\\\"b c d)", {"x", R"(a\"b)", "c", "d"}},
    {R"(x a\\\\"b c" d e)", {"x", R"(a\\b c)", "d", "e"}},
    {R"(x a"b"" c d)", {"x", R"(ab")", "c", "d"}},
    // Empty arguments.
    {R"(x "")", {"x", ""}},
    {R"(x "" "")", {"x", "", ""}},
    {R"(x a "" b)", {"x", "a", "", "b"}},
    {"x \"\"\t\"\"", {"x", "", ""}},
    // Backslashes: literal unless a quote follows, halved when one does.
    {R"(x a\ b\\)", {"x", R"(a\)", R"(b\\)"}},
    {R"(x \\\\)", {"x", R"(\\\\)"}},
    {R"(x "a\\")", {"x", R"(a\)"}},
    {R"(x "a\")", {"x", R"(a")"}},
    {R"(x \")", {"x", R"(")"}},
    {R"(x \\")", {"x", R"(\)"}},
    {R"(x \\" a)", {"x", R"(\ a)"}},
    {R"(x a\\\\\"b)", {"x", R"(a\\"b)"}},
    {R"(x "a\\\"b")", {"x", R"(a\"b)"}},
    {R"(x "C:\dir\\" next)", {"x", R"(C:\dir\)", "next"}},
    // Runs of quotes: inside a quoted run two give one and close it.
    {R"(x """)", {"x", R"(")"}},
    {R"(x """")", {"x", R"(")"}},
    {R"(x """""")", {"x", R"("")"}},
    {R"(x "a""b c")", {"x", R"(a"b)", "c"}},
    {R"(x "a"" b")", {"x", R"(a")", "b"}},
    {R"(x \""")", {"x", R"(")"}},
    {R"(x "\"""")", {"x", R"("")"}},
    // Blanks and tabs.
    {"x a   b  ", {"x", "a", "b"}},
    {"x \"a b\"\tc", {"x", "a b", "c"}},
    {"x \"a\tb\"", {"x", "a\tb"}},
    {"x \t ", {"x"}},
    {"x\t\t\"a", {"x", "a"}},
    // Non-ASCII: é, and a euro sign in a quoted program name.
    {"x \xc3\xa9 \"\xc3\xa9 \\\"\xc3\xa9\"", {"x", "\xc3\xa9", "\xc3\xa9 \"\xc3\xa9"}},
    {"\"C:\\\xe2\x82\xac\\x.exe\" -h", {"C:\\\xe2\x82\xac\\x.exe", "-h"}},
};

}  // namespace support
