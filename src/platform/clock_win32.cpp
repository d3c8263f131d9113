#include <windows.h>

#include <algorithm>
#include <array>

#include "platform/wide_text.h"
#include "platform/win32.h"

namespace platform {
namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;

// Read here with calls of its own, not through RegistryApi: that seam is the
// trim's five calls on one key, and the zones need sub-keys, strings and MUI
// texts. Tests replace the whole reading through TimeZoneDirectory.
constexpr const wchar_t* kTimeZonesPath = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";

using SystemTimeFunction = void(WINAPI*)(LPFILETIME);

// GetProcAddress in kernel32, which every process has loaded.
void* kernelFunction(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name));
}

CivilTime civilTime(const SYSTEMTIME& time) {
  return {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds};
}

class RegistryKey {
 public:
  RegistryKey(HKEY parent, const wchar_t* path) {
    if (RegOpenKeyExW(parent, path, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::optional<std::string> stringValue(HKEY key, const wchar_t* name) {
  DWORD bytes = 0;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
  std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return fromWide(buffer);  // up to the NUL
}

// The localised text that an indirect "@dll,-id" value names.
std::optional<std::string> muiString(HKEY key, const wchar_t* name) {
  std::wstring buffer(128, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD needed = 0;
    const LONG status = RegLoadMUIStringW(key, name, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(wchar_t)),
                                          &needed, 0, nullptr);
    if (status == ERROR_SUCCESS) return fromWide(buffer);  // up to the NUL
    if (status != ERROR_MORE_DATA) return std::nullopt;
    buffer.assign(std::max<std::size_t>(buffer.size() * 2, needed / sizeof(wchar_t) + 1), L'\0');
  }
  return std::nullopt;
}

std::string displayName(HKEY zone, const wchar_t* muiName, const wchar_t* plainName) {
  if (std::optional<std::string> text = muiString(zone, muiName)) return *text;
  return stringValue(zone, plainName).value_or(std::string());
}

}  // namespace

std::vector<TimeZoneEntry> Win32TimeZoneDirectory::entries() {
  std::vector<TimeZoneEntry> entries;
  const RegistryKey zones(HKEY_LOCAL_MACHINE, kTimeZonesPath);
  if (!zones.get()) return entries;
  for (DWORD index = 0;; ++index) {
    std::array<wchar_t, 256> name{};  // key names have at most 255 units
    DWORD length = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(zones.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    const RegistryKey zone(zones.get(), name.data());
    if (!zone.get()) continue;
    entries.push_back({fromWide({name.data(), length}), displayName(zone.get(), L"MUI_Std", L"Std"),
                       displayName(zone.get(), L"MUI_Dlt", L"Dlt")});
  }
  return entries;
}

ZoneAbbreviations Win32Clock::abbreviationsFor(const std::string& standardName, const std::string& daylightName) {
  // The names only change when the system's zone does, and a miss in the
  // table means reading the whole Time Zones key.
  std::lock_guard lock(mutex_);
  if (!cached_ || cachedStandardName_ != standardName || cachedDaylightName_ != daylightName) {
    cached_ = resolveZoneAbbreviations(standardName, daylightName, directory_);
    cachedStandardName_ = standardName;
    cachedDaylightName_ = daylightName;
  }
  return *cached_;
}

LocalTime Win32Clock::localNow() {
  LocalTime now;
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  TIME_ZONE_INFORMATION zone;
  const DWORD zoneId = GetTimeZoneInformation(&zone);
  SYSTEMTIME local;
  if (zoneId == TIME_ZONE_ID_INVALID || !SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) {
    now.time = civilTime(utc);
    now.zoneAbbreviation = "UTC";
    return now;
  }
  now.time = civilTime(local);
  const bool daylight = zoneId == TIME_ZONE_ID_DAYLIGHT;
  now.utcOffsetMinutes = -static_cast<int>(zone.Bias + (daylight ? zone.DaylightBias : zone.StandardBias));
  const ZoneAbbreviations abbreviations = abbreviationsFor(fromWide(zone.StandardName), fromWide(zone.DaylightName));
  now.zoneAbbreviation = daylight ? abbreviations.daylight : abbreviations.standard;
  return now;
}

Win32Clock::Win32Clock() : Win32Clock(&kernelFunction) {}

// Named, not imported: a static import of it would keep the exe from loading
// where kernel32 lacks it.
Win32Clock::Win32Clock(KernelFunctionLookup lookup) : preciseSystemTime_(lookup("GetSystemTimePreciseAsFileTime")) {}

std::int64_t Win32Clock::utcNowMilliseconds() {
  FILETIME fileTime;
  if (preciseSystemTime_) {
    reinterpret_cast<SystemTimeFunction>(preciseSystemTime_)(&fileTime);
  } else {
    GetSystemTimeAsFileTime(&fileTime);
  }
  const std::int64_t ticks =
      (static_cast<std::int64_t>(fileTime.dwHighDateTime) << 32) | static_cast<std::int64_t>(fileTime.dwLowDateTime);
  return (ticks - kUnixEpochInFileTime) / 10000;
}

}  // namespace platform
