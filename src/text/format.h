// printf-style formatting of log messages and command-line messages.
//
// Verbs: %d (decimal integer), %s (text), %v (natural text form; an error
// prints its message), %q (quoted text, see quote.h) and %% (a percent sign).
// Any type with a `std::string text() const` member formats as that text.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

std::string format(std::string_view pattern, std::span<const FormatArg> args);

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return format(pattern, std::span<const FormatArg>());
  } else {
    const FormatArg converted[] = {FormatArg(args)...};
    return format(pattern, std::span<const FormatArg>(converted));
  }
}

}  // namespace text
