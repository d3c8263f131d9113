// Windows system error codes and their message texts.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorLockViolation = 33;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;

// The operating system's message table.
class SystemMessages {
 public:
  virtual ~SystemMessages() = default;
  virtual std::string messageFor(std::uint32_t code) const = 0;
};

// The text used when the system has no message for a code.
std::string unknownErrorText(std::uint32_t code);

// A nonzero system error code. Its text is looked up only when it is printed,
// so errors that are never shown cost nothing.
struct OsError {
  std::uint32_t code = 0;
  const SystemMessages* messages = nullptr;

  std::string text() const { return messages ? messages->messageFor(code) : unknownErrorText(code); }
};

}  // namespace platform
