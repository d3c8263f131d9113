// The Windows registry calls, one method each, in the shape the Win32 API
// has them, so the registry layer above can run against a fake.
#pragma once

#include <cstdint>

#include "platform/os_error.h"

namespace platform {

// An open key; its meaning belongs to the implementation.
using RegHandle = std::uintptr_t;

enum class RegRoot { localMachine };

class RegistryApi {
 public:
  virtual ~RegistryApi() = default;

  // Each returns a Windows error code, 0 on success.
  // RegOpenKeyExW(root, path, 0, access, &key); `path` is NUL-terminated.
  virtual std::uint32_t openKey(RegRoot root, const char16_t* path, std::uint32_t access, RegHandle* key) = 0;
  // RegQueryInfoKeyW asking for the value count and the longest value name.
  virtual std::uint32_t queryInfoKey(RegHandle key, std::uint32_t* numValues, std::uint32_t* longestValueName) = 0;
  // RegEnumValueW(key, index, name, nameLength, nullptr, nullptr, nullptr, nullptr).
  // `nameLength` holds the buffer's size in units on entry, and the name's
  // length without its NUL on success.
  virtual std::uint32_t enumValue(RegHandle key, std::uint32_t index, char16_t* name, std::uint32_t* nameLength) = 0;
  // RegDeleteValueW(key, name); `name` is NUL-terminated.
  virtual std::uint32_t deleteValue(RegHandle key, const char16_t* name) = 0;
  // RegCloseKey(key).
  virtual std::uint32_t closeKey(RegHandle key) = 0;

  // Where the texts of the codes above come from.
  virtual const SystemMessages& messages() const = 0;
};

}  // namespace platform
