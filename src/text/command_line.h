// A Windows command line split into its argument vector, by the rules of
// CommandLineToArgvW, without loading the shell library that holds it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text {

// The arguments of `commandLine` (WTF-8), as CommandLineToArgvW gives them.
//
// Element 0, the program's name, has a rule of its own: after an opening
// quote it runs to the next quote, whatever lies between, else to the first
// blank or tab; backslashes in it are kept as they stand. A line that starts
// with a blank gives an empty element 0.
//
// The others are separated by blanks and tabs outside quotes. A quote opens
// or closes a quoted run, in which blanks are kept. Backslashes are literal
// except before a quote: 2n of them and a quote give n backslashes and the
// quote opens or closes a run; 2n+1 and a quote give n backslashes and a
// literal quote. Inside a quoted run two quotes give one literal quote and
// close the run. An unclosed run ends with the line.
//
// The empty line gives no element: CommandLineToArgvW gives the executable's
// full path there, which only the caller knows. Every special character is
// ASCII and no byte of a longer WTF-8 sequence is, so splitting the WTF-8
// form gives the WTF-8 forms of the UTF-16 elements.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

}  // namespace text
