// printf-style formatting of log messages and command-line messages.
//
// Verbs: %d (decimal integer), %s (text), %v (natural text form; an error
// prints its message), %q (quoted text, see quote.h) and %% (a percent sign).
// Any type with a `std::string text() const` member formats as that text.
//
// The pattern of format() is checked against its arguments when the program
// is built: one argument per verb, an integer for %d, text for %s and %q,
// anything for %v, and no other character after a percent sign. A call that
// breaks one of these does not compile, and the compiler's message names the
// rule (formatProblem below).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace text {

template <class T>
concept HasText = requires(const T& value) {
  { value.text() } -> std::convertible_to<std::string>;
};

class FormatArg {
 public:
  enum class Kind { signedInteger, unsignedInteger, boolean, text };

  template <std::signed_integral T>
  FormatArg(T value) : kind_(Kind::signedInteger), signed_(value) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FormatArg(T value) : kind_(Kind::unsignedInteger), unsigned_(value) {}
  FormatArg(bool value) : kind_(Kind::boolean), boolean_(value) {}
  FormatArg(std::string_view value) : kind_(Kind::text), view_(value) {}
  FormatArg(const char* value) : kind_(Kind::text), view_(value) {}
  FormatArg(const std::string& value) : kind_(Kind::text), view_(value) {}
  template <HasText T>
  FormatArg(const T& value) : kind_(Kind::text), owned_(value.text()), view_(owned_) {}

  FormatArg(const FormatArg&) = delete;
  FormatArg& operator=(const FormatArg&) = delete;

  void appendNatural(std::string& out) const;
  void appendQuoted(std::string& out) const;

 private:
  Kind kind_;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  bool boolean_ = false;
  std::string owned_;
  std::string_view view_;
};

// What an argument is, as far as the verbs care.
enum class ArgClass { integer, boolean, text };

template <class T>
consteval ArgClass argClassOf() {
  using Plain = std::decay_t<T>;
  if constexpr (std::same_as<Plain, bool>) {
    return ArgClass::boolean;
  } else if constexpr (std::integral<Plain>) {
    return ArgClass::integer;
  } else {
    return ArgClass::text;  // FormatArg takes nothing else
  }
}

enum class FormatProblem {
  none,
  moreVerbsThanArguments,
  moreArgumentsThanVerbs,
  percentDWithoutAnInteger,
  percentSOrQWithoutText,
  unknownVerb,  // a percent sign before another character, or at the end
};

// The first problem of `pattern` with arguments of `args`' classes, in the
// order the pattern is read; the count of arguments is checked last.
constexpr FormatProblem formatProblem(std::string_view pattern, std::span<const ArgClass> args) {
  std::size_t next = 0;
  for (std::size_t pos = 0; pos < pattern.size(); ++pos) {
    if (pattern[pos] != '%') continue;
    if (++pos == pattern.size()) return FormatProblem::unknownVerb;
    const char verb = pattern[pos];
    if (verb == '%') continue;
    if (verb != 'd' && verb != 's' && verb != 'v' && verb != 'q') return FormatProblem::unknownVerb;
    if (next == args.size()) return FormatProblem::moreVerbsThanArguments;
    const ArgClass arg = args[next++];
    if (verb == 'd' && arg != ArgClass::integer) return FormatProblem::percentDWithoutAnInteger;
    if ((verb == 's' || verb == 'q') && arg != ArgClass::text) return FormatProblem::percentSOrQWithoutText;
  }
  return next == args.size() ? FormatProblem::none : FormatProblem::moreArgumentsThanVerbs;
}

namespace format_check {

// Not constexpr, so that reaching one while a pattern is checked stops the
// build; the compiler's message names the function, and so the problem.
inline void theFormatHasMoreVerbsThanArguments() {}
inline void theFormatHasMoreArgumentsThanVerbs() {}
inline void percentDTakesAnInteger() {}
inline void percentSAndPercentQTakeText() {}
inline void aPercentSignMustStartAVerbOrPercentPercent() {}

}  // namespace format_check

// A pattern checked, when the program is built, against the arguments that
// go with it. Made implicitly from a constant string.
template <class... Args>
class BasicFormatString {
 public:
  template <class Pattern>
  requires std::convertible_to<const Pattern&, std::string_view>
  consteval BasicFormatString(const Pattern& pattern) : pattern_(pattern) {
    constexpr std::array<ArgClass, sizeof...(Args)> classes{argClassOf<Args>()...};
    switch (formatProblem(pattern_, classes)) {
      case FormatProblem::none:
        break;
      case FormatProblem::moreVerbsThanArguments:
        format_check::theFormatHasMoreVerbsThanArguments();
        break;
      case FormatProblem::moreArgumentsThanVerbs:
        format_check::theFormatHasMoreArgumentsThanVerbs();
        break;
      case FormatProblem::percentDWithoutAnInteger:
        format_check::percentDTakesAnInteger();
        break;
      case FormatProblem::percentSOrQWithoutText:
        format_check::percentSAndPercentQTakeText();
        break;
      case FormatProblem::unknownVerb:
        format_check::aPercentSignMustStartAVerbOrPercentPercent();
        break;
    }
  }

  std::string_view get() const { return pattern_; }

 private:
  std::string_view pattern_;
};

// The arguments are left out of deduction: they come from the arguments
// that follow the pattern.
template <class... Args>
using FormatString = BasicFormatString<std::type_identity_t<Args>...>;

// The formatting itself, of a pattern known only at run time: a verb
// without its argument prints as %!d(MISSING) (for %d), and arguments past
// the last verb are left out.
std::string vformat(std::string_view pattern, std::span<const FormatArg> args);

template <class... Args>
std::string format(FormatString<Args...> pattern, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return vformat(pattern.get(), std::span<const FormatArg>());
  } else {
    const FormatArg converted[] = {FormatArg(args)...};
    return vformat(pattern.get(), std::span<const FormatArg>(converted));
  }
}

}  // namespace text
