#include <windows.h>

#include "platform/wide_text.h"
#include "platform/win32.h"

namespace platform {
namespace {

HKEY rootKey(RegRoot root) {
  switch (root) {
    case RegRoot::localMachine:
      return HKEY_LOCAL_MACHINE;
  }
  return HKEY_LOCAL_MACHINE;
}

// The interface keeps handles as integers, so the portable code never sees a
// Windows type.
HKEY toHkey(RegHandle key) { return reinterpret_cast<HKEY>(key); }  // NOLINT(performance-no-int-to-ptr)

}  // namespace

std::uint32_t Win32RegistryApi::openKey(RegRoot root, const char16_t* path, std::uint32_t access, RegHandle* key) {
  HKEY opened = nullptr;
  const LSTATUS status = RegOpenKeyExW(rootKey(root), asWide(path), 0, access, &opened);
  if (status == ERROR_SUCCESS) *key = reinterpret_cast<RegHandle>(opened);
  return static_cast<std::uint32_t>(status);
}

std::uint32_t Win32RegistryApi::queryInfoKey(RegHandle key, std::uint32_t* numValues, std::uint32_t* longestValueName) {
  DWORD values = 0;
  DWORD longest = 0;
  const LSTATUS status = RegQueryInfoKeyW(toHkey(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                          &longest, nullptr, nullptr, nullptr);
  *numValues = values;
  *longestValueName = longest;
  return static_cast<std::uint32_t>(status);
}

std::uint32_t Win32RegistryApi::enumValue(RegHandle key, std::uint32_t index, char16_t* name,
                                          std::uint32_t* nameLength) {
  DWORD length = *nameLength;
  const LSTATUS status = RegEnumValueW(toHkey(key), index, asWide(name), &length, nullptr, nullptr, nullptr, nullptr);
  *nameLength = length;
  return static_cast<std::uint32_t>(status);
}

std::uint32_t Win32RegistryApi::deleteValue(RegHandle key, const char16_t* name) {
  return static_cast<std::uint32_t>(RegDeleteValueW(toHkey(key), asWide(name)));
}

std::uint32_t Win32RegistryApi::closeKey(RegHandle key) { return static_cast<std::uint32_t>(RegCloseKey(toHkey(key))); }

}  // namespace platform
