// The Windows implementations of the platform services. Only the
// *_win32.cpp files include <windows.h>.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/event_log.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/policy_store.h"
#include "platform/process_env.h"
#include "platform/registry_api.h"
#include "platform/zone_abbreviations.h"

namespace platform {

// FormatMessageW texts, US English first, then the system's choice, each
// whole however long.
class Win32SystemMessages final : public SystemMessages {
 public:
  Win32SystemMessages() = default;
  // Looks in the message table of `module` (an HMODULE) before the
  // system's: lets a test bring a message of its own.
  explicit Win32SystemMessages(std::uintptr_t module) : module_(module) {}

  std::string messageFor(std::uint32_t code) const override;

 private:
  std::uintptr_t module_ = 0;
};

class Win32RegistryApi final : public RegistryApi {
 public:
  std::uint32_t openKey(RegRoot root, const char16_t* path, std::uint32_t access, RegHandle* key) override;
  std::uint32_t queryInfoKey(RegHandle key, std::uint32_t* numValues, std::uint32_t* longestValueName) override;
  std::uint32_t enumValue(RegHandle key, std::uint32_t index, char16_t* name, std::uint32_t* nameLength) override;
  std::uint32_t deleteValue(RegHandle key, const char16_t* name) override;
  std::uint32_t closeKey(RegHandle key) override;
  const SystemMessages& messages() const override { return messages_; }

 private:
  Win32SystemMessages messages_;
};

// HKEY_LOCAL_MACHINE's policy keys: RegOpenKeyExW with KEY_QUERY_VALUE in
// the 64-bit view (KEY_WOW64_64KEY), RegQueryValueExW, RegCloseKey when the
// key goes.
class Win32PolicyStore final : public PolicyStore {
 public:
  base::Result<std::unique_ptr<PolicyKey>, OsError> openKey(std::string_view path) override;

 private:
  Win32SystemMessages messages_;
};

class Win32Console final : public Console {
 public:
  void writeOutput(std::string_view bytes) override;
  base::Result<void, std::string> writeError(std::string_view bytes) override;
  void enableVirtualTerminalOnError() override;

 private:
  Win32SystemMessages messages_;
};

// Events of one source in the Application log (RegisterEventSourceW,
// ReportEventW), with no time limit of its own: see TimeBoundEventLog.
class Win32EventLog final : public EventLog {
 public:
  explicit Win32EventLog(std::string_view sourceName);
  base::Result<void, OsError> report(EventType type, std::uint32_t messageId,
                                     const std::vector<std::string>& strings) override;

 private:
  std::wstring sourceName_;
  Win32SystemMessages messages_;
};

class Win32ProcessEnv final : public ProcessEnv {
 public:
  std::vector<std::string> arguments() override;
  std::optional<std::string> executablePath() override;
  std::string environmentVariable(const std::string& name) override;

 protected:
  void endProcess(int status) override;
};

// The zones under HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Time Zones,
// with display names from MUI_Std/MUI_Dlt, else Std/Dlt.
class Win32TimeZoneDirectory final : public TimeZoneDirectory {
 public:
  std::vector<TimeZoneEntry> entries() override;
};

// Local time and zone from GetTimeZoneInformation; UTC when that fails. UTC
// comes from GetSystemTimePreciseAsFileTime where kernel32 has it (Windows 8
// and Server 2012 on), else from GetSystemTimeAsFileTime, which may stand
// still for 15.6 ms at a time; the precise one is looked up when the clock is
// made, so that the exe still loads on Windows 7.
class Win32Clock final : public Clock {
 public:
  // Finds a kernel32 function by its name, as GetProcAddress does; nullptr
  // when kernel32 has none of that name.
  using KernelFunctionLookup = void* (*)(const char* name);

  Win32Clock();
  explicit Win32Clock(KernelFunctionLookup lookup);

  LocalTime localNow() override;
  std::int64_t utcNowMilliseconds() override;

 private:
  ZoneAbbreviations abbreviationsFor(const std::string& standardName, const std::string& daylightName);

  void* preciseSystemTime_;  // GetSystemTimePreciseAsFileTime, or nullptr
  Win32TimeZoneDirectory directory_;
  std::mutex mutex_;  // guards the three members below
  std::string cachedStandardName_;
  std::string cachedDaylightName_;
  std::optional<ZoneAbbreviations> cached_;
};

// Handles are HANDLEs; a file lock is LockFileEx on byte `slot` of the lock
// file, through a handle of its own. Nothing is kept between calls.
class Win32FileSystem final : public FileSystem {
 public:
  FileResult<FileStatus> queryFile(const std::string& path) override;
  FileResult<FileHandle> openForAppend(const std::string& path) override;
  FileResult<FileHandle> createForAppend(const std::string& path, std::uint32_t permission, FileAccess access) override;
  FileResult<void> restrictAccess(const std::string& path) override;
  // GetDriveTypeW of the root: DRIVE_REMOTE.
  bool isRemoteDrive(const std::string& root) override;
  FileResult<void> createDirectories(const std::string& path, std::uint32_t permission) override;
  WriteResult writeFile(const FileHandle& file, std::string_view bytes) override;
  FileResult<void> renameFile(const std::string& from, const std::string& to) override;
  FileResult<std::vector<DirectoryEntry>> listDirectory(const std::string& path) override;
  FileResult<void> removeFile(const std::string& path) override;
  FileResult<FileHandle> lockFile(const std::string& path, std::uint32_t slot, std::int64_t waitMilliseconds,
                                  FileAccess access) override;

  // The security of a FileAccess::restricted file, in SDDL ("" when this
  // process's account cannot be read): a protected DACL that lets only the
  // local system account, Administrators and this process's account open
  // it.
  static std::string restrictedSecurity();

 private:
  FileResult<void> closeFile(FileHandle::Native file) override;
  // UnlockFileEx, then CloseHandle.
  void unlockFile(FileHandle::Native lock) override;
};

}  // namespace platform
