// A value or the error that prevented it. The one way the program's own
// operations report failure; Result<void, E> is success or an error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <variant>

namespace base {

namespace detail {

// Reading the value of an error, or the error of a success, is a fault in
// the caller: the process stops there, in every build, with a short message
// on standard error.
[[noreturn]] inline void stopOnBadAccess(const char* what) {
  std::fprintf(stderr, "base::Result: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; an rvalue's moves out, so a move-only value can be taken.
  T& value() & { return checkedValue("value() of an error"); }
  const T& value() const& { return checkedValue("value() of an error"); }
  T&& value() && { return std::move(checkedValue("value() of an error")); }
  const T&& value() const&& { return std::move(checkedValue("value() of an error")); }

  // The same access as value(), stopping the same way on an error.
  T& operator*() & { return checkedValue("operator* of an error"); }
  const T& operator*() const& { return checkedValue("operator* of an error"); }
  T&& operator*() && { return std::move(checkedValue("operator* of an error")); }
  const T&& operator*() const&& { return std::move(checkedValue("operator* of an error")); }
  T* operator->() { return &checkedValue("operator-> of an error"); }
  const T* operator->() const { return &checkedValue("operator-> of an error"); }

  // The value, or `fallback` for an error.
  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? *std::get_if<0>(&state_) : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return ok() ? std::move(*std::get_if<0>(&state_)) : static_cast<T>(std::forward<U>(fallback));
  }

  const E& error() const {
    if (ok()) detail::stopOnBadAccess("error() of a success");
    return *std::get_if<1>(&state_);
  }

 private:
  T& checkedValue(const char* what) {
    if (!ok()) detail::stopOnBadAccess(what);
    return *std::get_if<0>(&state_);
  }
  const T& checkedValue(const char* what) const {
    if (!ok()) detail::stopOnBadAccess(what);
    return *std::get_if<0>(&state_);
  }

  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;  // success
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  const E& error() const {
    if (ok()) detail::stopOnBadAccess("error() of a success");
    return *error_;
  }

 private:
  std::optional<E> error_;
};

}  // namespace base
