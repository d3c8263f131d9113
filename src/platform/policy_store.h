// The values an administrator sets for a whole fleet under a policy key
// (Group Policy, Intune, a `reg add`): the values of one key under
// HKEY_LOCAL_MACHINE, read in the registry's 64-bit view with nothing but the
// right to query values. A seam of its own: the trim's registry layer lists
// names and never reads a value's data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/os_error.h"

namespace platform {

// The registry's value types (REG_SZ, REG_DWORD, REG_QWORD); a value may have
// any other.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegQword = 11;

// One value as the registry holds it.
struct PolicyValue {
  std::uint32_t type = 0;
  std::uint32_t size = 0;    // of its data, in bytes
  std::uint64_t number = 0;  // a REG_DWORD of 4 bytes or a REG_QWORD of 8 (little-endian); else 0
  // A REG_SZ up to its first NUL unit, or all of it when it has none (the
  // registry does not make a writer end one with a NUL), as WTF-8; else empty.
  std::string text;

  friend bool operator==(const PolicyValue&, const PolicyValue&) = default;
};

// An open key, which closes itself when it goes.
class PolicyKey {
 public:
  virtual ~PolicyKey() = default;

  // The value called `name`; nothing when the key holds no value of that
  // name.
  virtual base::Result<std::optional<PolicyValue>, OsError> value(std::string_view name) = 0;
};

class PolicyStore {
 public:
  virtual ~PolicyStore() = default;

  // HKEY_LOCAL_MACHINE\<path>; kErrorFileNotFound when there is no such key.
  virtual base::Result<std::unique_ptr<PolicyKey>, OsError> openKey(std::string_view path) = 0;
};

}  // namespace platform
