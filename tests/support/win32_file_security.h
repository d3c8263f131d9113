// Who may open a file, as Windows (or Wine) reports its DACL, for the tests
// of the log's files. Windows only; header-only, so that the Win32 tests and
// the e2e tests share it.
//
// Wine keeps only what a Unix mode can say: GetNamedSecurityInfoW shows the
// local system account and the owner, and an entry letting Everyone read for
// a file of mode 0644, which a file made with its folder's security has; a
// file made (or given) the restricted DACL shows no Everyone entry, and no
// protection. On Windows the restricted DACL is protected, and a file with
// its folder's security is not.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/wide_text.h"

namespace support {

inline constexpr const char* kLocalSystemSid = "S-1-5-18";
inline constexpr const char* kAdministratorsSid = "S-1-5-32-544";
inline constexpr const char* kEveryoneSid = "S-1-1-0";

// The entries that allow access, and whether the DACL is protected.
struct FileSecurity {
  bool read = false;  // false when the DACL could not be read
  bool isProtected = false;
  std::vector<std::string> fullAccess;  // the SIDs given FILE_ALL_ACCESS
  std::vector<std::string> partAccess;  // the SIDs given less
  bool otherEntries = false;            // any entry that does not allow
};

// The SIDs of the access-allowed entries of `dacl`, by what they allow.
inline void readEntries(PACL dacl, FileSecurity& security) {
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    wchar_t* text = nullptr;
    if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        !ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text)) {
      security.otherEntries = true;
      continue;
    }
    const bool full = (static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    (full ? security.fullAccess : security.partAccess).push_back(platform::fromWide(text));
    LocalFree(text);
  }
}

inline FileSecurity securityOf(const std::wstring& path) {
  FileSecurity security;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return security;
  }
  const std::unique_ptr<void, decltype(&LocalFree)> owner(descriptor, &LocalFree);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  security.read = GetSecurityDescriptorControl(descriptor, &control, &revision) != FALSE;
  security.isProtected = (control & SE_DACL_PROTECTED) != 0;
  readEntries(dacl, security);
  return security;
}

// This process's account, as a SID string; "?" when it cannot be read.
inline std::string processAccountSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "?";
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<unsigned char> user(needed);
  wchar_t* text = nullptr;
  const bool read = needed > 0 && GetTokenInformation(token, TokenUser, user.data(), needed, &needed) &&
                    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
  CloseHandle(token);
  if (!read) return "?";
  std::string sid = platform::fromWide(text);
  LocalFree(text);
  return sid;
}

// Whether the file opens only to the local system account, Administrators and
// this process's account: no entry for anyone else, and on Windows a
// protected DACL. The reason when it does not.
inline std::string notRestricted(const std::wstring& path, bool underWine) {
  const FileSecurity security = securityOf(path);
  if (!security.read) return "its DACL cannot be read";
  if (security.otherEntries || !security.partAccess.empty()) return "it has entries other than full access";
  const std::string account = processAccountSid();
  bool ownEntry = false;
  for (const std::string& sid : security.fullAccess) {
    if (sid != kLocalSystemSid && sid != kAdministratorsSid && sid != account) return "it lets " + sid + " in";
    ownEntry = ownEntry || sid == account;
  }
  if (!ownEntry) return "it does not let its maker in";
  if (!underWine && !security.isProtected) return "its DACL is not protected";
  return "";
}

// Whether the file has its folder's security: under Wine an entry letting
// Everyone read; on Windows a DACL that is not protected.
inline bool inheritsItsFolders(const std::wstring& path, bool underWine) {
  const FileSecurity security = securityOf(path);
  if (!security.read) return false;
  if (!underWine) return !security.isProtected;
  for (const std::string& sid : security.partAccess) {
    if (sid == kEveryoneSid) return true;
  }
  return false;
}

}  // namespace support
