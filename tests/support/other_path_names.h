// Other names of one folder, for the Windows tests and the e2e tests that
// check that every spelling of a path reaches one file: a second drive
// letter mapped to it, as subst maps one, and a share reached by UNC name.
// Under Wine (whose subst maps nothing) both are links in the prefix's
// dosdevices folder, made from the Unix side; on Windows the drive is a DOS
// device of this session (what subst makes) and the share the drive's
// administrative one on this machine. Windows only.
#pragma once

#include <windows.h>

#include <cwctype>
#include <optional>
#include <string>

#include "platform/wide_text.h"

namespace support {

// The Unix path of a Windows path; nothing when not under Wine.
inline std::optional<std::string> wineUnixPath(const std::wstring& path) {
  using GetUnixFileName = char*(CDECL*)(LPCWSTR);
  const auto getUnixFileName = reinterpret_cast<GetUnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!getUnixFileName) return std::nullopt;
  char* name = getUnixFileName(path.c_str());
  if (!name) return std::nullopt;
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Runs `command` with the Unix shell, which Wine starts from its Z: drive, in
// `directory`. Wine cannot wait for a Unix process, so the command also makes
// a marker directory when it succeeds, and this waits for that marker; the
// bound only guards against a hang. The reason when it fails, else empty.
inline std::string runUnixShell(const std::wstring& directory, const std::string& command) {
  const std::optional<std::string> unixDirectory = wineUnixPath(directory);
  if (!unixDirectory) return "no Unix path for " + platform::fromWide(directory);
  const std::wstring marker = directory + L"\\unix-shell-done";
  std::wstring commandLine = L"sh -c \"cd '" + platform::toWide(*unixDirectory).value_or(L"") + L"' && " +
                             platform::toWide(command).value_or(L"") + L" && mkdir unix-shell-done\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return "the Unix shell cannot be started: error " + std::to_string(GetLastError());
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int poll = 0; poll < 1200; ++poll) {
    if (GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) {
      RemoveDirectoryW(marker.c_str());
      return "";
    }
    Sleep(50);
  }
  return "the Unix shell did not finish: " + command;
}

// The short (8.3) form of an existing path, as GetShortPathNameW gives it;
// nothing when the volume keeps none. Wine's short names are hashed
// ("PROG~FBU"), Windows' numbered ("PROGRA~1").
inline std::optional<std::wstring> shortPathOf(const std::wstring& path) {
  wchar_t shortName[MAX_PATH + 1];
  const DWORD length = GetShortPathNameW(path.c_str(), shortName, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  std::wstring result(shortName, length);
  if (result == path) return std::nullopt;
  return result;
}

// `path` in capitals.
inline std::wstring upperCase(std::wstring path) {
  for (wchar_t& unit : path) unit = static_cast<wchar_t>(std::towupper(unit));
  return path;
}

// A drive letter and a share naming `directory`, removed again at the end.
// Empty, with the reason in why(), when one cannot be made.
class OtherNamesOf {
 public:
  explicit OtherNamesOf(const std::wstring& directory) : directory_(directory) {
    wchar_t letter = 0;
    const DWORD drives = GetLogicalDrives();
    for (wchar_t candidate = L'Y'; candidate > L'D' && !letter; --candidate) {
      if (!(drives & (1u << (candidate - L'A')))) letter = candidate;
    }
    if (!letter) {
      why_ = "no drive letter is free";
      return;
    }
    const std::wstring drive = std::wstring(1, letter) + L":";
    if (wineUnixPath(directory)) {
      makeWineLinks(directory, letter);
    } else {
      makeWindowsNames(directory, drive);
    }
  }
  ~OtherNamesOf() {
    if (!driveLink_.empty()) {
      (void)runUnixShell(directory_, "rm -f '" + driveLink_ + "' '" + shareLink_ + "' && (rmdir '" + serverFolder_ +
                                         "' 2>/dev/null || true)");
    }
    if (definedDevice_) {
      DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive_.c_str(), directory_.c_str());
    }
  }
  OtherNamesOf(const OtherNamesOf&) = delete;
  OtherNamesOf& operator=(const OtherNamesOf&) = delete;

  const std::wstring& drive() const { return drive_; }  // "Y:", the folder itself
  const std::wstring& share() const { return share_; }  // "\\server\share\...", the folder itself
  const std::string& why() const { return why_; }

 private:
  void makeWineLinks(const std::wstring& directory, wchar_t letter) {
    wchar_t prefix[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH + 1);
    const std::optional<std::string> target = wineUnixPath(directory);
    if (length == 0 || length > MAX_PATH || !target) {
      why_ = "WINEPREFIX is not set";
      return;
    }
    const std::string dosdevices = platform::fromWide(std::wstring_view(prefix, length)) + "/dosdevices";
    const std::string server = "hivetrim-lock-test";
    const std::string share = "share-" + std::to_string(GetCurrentProcessId());
    driveLink_ = dosdevices + "/" + static_cast<char>(std::towlower(letter)) + ":";
    serverFolder_ = dosdevices + "/unc/" + server;
    shareLink_ = serverFolder_ + "/" + share;
    const std::string failed =
        runUnixShell(directory, "ln -s '" + *target + "' '" + driveLink_ + "' && mkdir -p '" + dosdevices + "/unc/" +
                                    server + "' && ln -s '" + *target + "' '" + shareLink_ + "'");
    if (!failed.empty()) {
      why_ = "the links in " + dosdevices + " could not be made: " + failed;
      return;
    }
    drive_ = std::wstring(1, letter) + L":";
    share_ = L"\\\\" + platform::toWide(server).value_or(L"") + L"\\" + platform::toWide(share).value_or(L"");
  }

  void makeWindowsNames(const std::wstring& directory, const std::wstring& drive) {
    if (DefineDosDeviceW(0, drive.c_str(), directory.c_str())) {
      definedDevice_ = true;
      drive_ = drive;
    } else {
      why_ = "DefineDosDeviceW failed: error " + std::to_string(GetLastError());
    }
    // C:\folder as \\localhost\C$\folder, where the administrative share is there.
    if (directory.size() > 3 && directory[1] == L':' && directory[2] == L'\\') {
      const std::wstring share = L"\\\\localhost\\" + std::wstring(1, directory[0]) + L"$" + directory.substr(2);
      if (GetFileAttributesW(share.c_str()) != INVALID_FILE_ATTRIBUTES) {
        share_ = share;
        return;
      }
    }
    why_ +=
        (why_.empty() ? "" : "; ") + std::string("no administrative share reaches ") + platform::fromWide(directory);
  }

  std::wstring directory_;
  std::string driveLink_;
  std::string shareLink_;
  std::string serverFolder_;  // left when another process's share is still in it
  bool definedDevice_ = false;
  std::wstring drive_;
  std::wstring share_;
  std::string why_;
};

}  // namespace support
