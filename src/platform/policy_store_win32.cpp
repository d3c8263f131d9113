#include <windows.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/wide_text.h"
#include "platform/win32.h"

namespace platform {
namespace {

// Most policy values are a number or a short text: one call reads them.
constexpr DWORD kFirstBufferSize = 256;

class Win32PolicyKey final : public PolicyKey {
 public:
  Win32PolicyKey(HKEY key, const SystemMessages& messages) : key_(key), messages_(messages) {}
  ~Win32PolicyKey() override { RegCloseKey(key_); }

  Win32PolicyKey(const Win32PolicyKey&) = delete;
  Win32PolicyKey& operator=(const Win32PolicyKey&) = delete;

  base::Result<std::optional<PolicyValue>, OsError> value(std::string_view name) override {
    const std::optional<std::wstring> wideName = toWide(name);
    if (!wideName) return OsError{kErrorInvalidParameter, &messages_};
    std::vector<BYTE> data(kFirstBufferSize);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    LSTATUS status = RegQueryValueExW(key_, wideName->c_str(), nullptr, &type, data.data(), &size);
    // Larger than the buffer: `size` now says how large. A writer may make
    // it larger again before the next call, so ask until it fits.
    while (status == ERROR_MORE_DATA) {
      data.resize(size);
      size = static_cast<DWORD>(data.size());
      status = RegQueryValueExW(key_, wideName->c_str(), nullptr, &type, data.data(), &size);
    }
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<PolicyValue>();
    if (status != ERROR_SUCCESS) return OsError{static_cast<std::uint32_t>(status), &messages_};
    return std::optional<PolicyValue>(decoded(type, data.data(), size));
  }

 private:
  static PolicyValue decoded(DWORD type, const BYTE* data, DWORD size) {
    PolicyValue value{type, size, 0, {}};
    if ((type == REG_DWORD && size == 4) || (type == REG_QWORD && size == 8)) {
      for (DWORD i = size; i-- > 0;) value.number = value.number << 8 | data[i];
    } else if (type == REG_SZ) {
      // Whole units only; the text ends at the first NUL or with the data.
      std::wstring units(size / sizeof(wchar_t), L'\0');
      std::memcpy(units.data(), data, units.size() * sizeof(wchar_t));
      value.text = fromWide(units);
    }
    return value;
  }

  HKEY key_;
  const SystemMessages& messages_;
};

}  // namespace

base::Result<std::unique_ptr<PolicyKey>, OsError> Win32PolicyStore::openKey(std::string_view path) {
  const std::optional<std::wstring> widePath = toWide(path);
  if (!widePath) return OsError{kErrorInvalidParameter, &messages_};
  HKEY key = nullptr;
  // Only the right to read values: a policy key is the administrator's, and
  // Windows grants every user that much of it.
  const LSTATUS status =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, widePath->c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
  if (status != ERROR_SUCCESS) return OsError{static_cast<std::uint32_t>(status), &messages_};
  return std::unique_ptr<PolicyKey>(std::make_unique<Win32PolicyKey>(key, messages_));
}

}  // namespace platform
