// The registry layer the cleanup is written against: five operations (the
// close is the owned key's), each giving its result or a Windows error. It keeps no state between calls,
// takes no lock and never retries (except for the growing name buffer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/os_error.h"
#include "platform/registry_api.h"

namespace platform {

inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;

template <class T>
using RegResult = base::Result<T, OsError>;

struct RegKeyInfo {
  std::uint32_t numValues = 0;
  std::uint32_t longestValueName = 0;  // UTF-16 units, without the NUL
};

struct ValueName {
  std::string text;  // WTF-8
  // False when the registry's name holds a NUL unit: `text` is then only the
  // part before it and names a different value, or none.
  bool whole = true;

  friend bool operator==(const ValueName&, const ValueName&) = default;
};

struct NameListing {
  enum class End {
    complete,   // the limit was reached, or every name was read
    endOfList,  // the key held fewer values than the positive limit; no names
    osError,    // `error` says why; `names` holds those read before it
  };
  std::vector<ValueName> names;  // from position `first` of the listing on
  End end = End::complete;
  OsError error;
};

// An open key that closes itself, as WIL's unique_hkey does: move-only,
// closed through the API that opened it when it is destroyed or reset (the
// close's result is ignored: nothing more can be done with the handle).
// Whatever borrows it must be done with it before it goes.
class RegKey {
 public:
  RegKey() = default;
  RegKey(RegistryApi& api, RegHandle handle) : api_(&api), handle_(handle) {}
  ~RegKey() { reset(); }

  RegKey(RegKey&& other) noexcept
      : api_(std::exchange(other.api_, nullptr)), handle_(std::exchange(other.handle_, 0)) {}
  RegKey& operator=(RegKey&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = std::exchange(other.api_, nullptr);
      handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // False once closed or moved from.
  explicit operator bool() const { return api_ != nullptr; }
  // The handle, borrowed: valid while this key is open.
  RegHandle get() const { return handle_; }
  // Closes the key now; an empty key stays as it is.
  void reset() noexcept {
    if (RegistryApi* api = std::exchange(api_, nullptr)) (void)api->closeKey(std::exchange(handle_, 0));
  }

 private:
  RegistryApi* api_ = nullptr;
  RegHandle handle_ = 0;
};

class Registry {
 public:
  explicit Registry(RegistryApi& api) : api_(api) {}

  // The key, which closes itself (RegCloseKey) when it goes.
  RegResult<RegKey> openRegKey(RegRoot root, std::string_view path, std::uint32_t access);
  RegResult<RegKeyInfo> queryRegKeyInfo(const RegKey& key);
  // The names at positions `first` up to `limit` in the key's order (from
  // `first` to the end for limit <= 0), or endOfList and no names when the
  // key holds fewer values than a positive limit. `first` >= 0, and at most
  // a positive limit.
  NameListing listValueNames(const RegKey& key, std::int64_t limit, std::int64_t first = 0);
  RegResult<void> deleteRegValue(const RegKey& key, std::string_view name);

 private:
  OsError error(std::uint32_t code) const { return OsError{code, &api_.messages()}; }

  RegistryApi& api_;
};

}  // namespace platform
