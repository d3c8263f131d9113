#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/wide_text.h"
#include "platform/win32.h"
#include "text/windows_path.h"

namespace platform {
namespace {

// Other programs may read and write the log file while it is open, and
// another run may move it aside or a retention pass remove it: without
// delete sharing the rename of a log that a second run holds open fails
// with a sharing violation.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Append-data access alone makes every write go to the end of the file,
// wherever other handles have written meanwhile.
constexpr DWORD kAppendOnly = FILE_APPEND_DATA;

// The system's texts of the errors a FileError carries, which may outlive
// the file system that gave them.
const SystemMessages& systemMessages() {
  static const Win32SystemMessages messages;
  return messages;
}

FileError failure(const char* operation, const std::string& path, DWORD code) {
  return FileError{std::string(operation) + " " + path + ": error " + std::to_string(code), false,
                   OsError{code, &systemMessages()}};
}

// The last error, or `otherwise` when a call that failed set none.
DWORD lastErrorOr(DWORD otherwise) {
  const DWORD code = GetLastError();
  return code != 0 ? code : otherwise;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
// An open handle, closed when it goes.
using OwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// A path holding a NUL byte names no file.
FileError invalidPath(const char* operation, const std::string& path) {
  return failure(operation, path, ERROR_INVALID_NAME);
}

// A FileHandle's native handle is the HANDLE as an integer, so the portable
// code never sees a Windows type.
HANDLE toHandle(FileHandle::Native file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

FileResult<FileHandle> openHandle(FileSystem& fileSystem, const char* operation, const std::string& path, DWORD access,
                                  DWORD disposition, DWORD attributes, SECURITY_ATTRIBUTES* security = nullptr) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return invalidPath(operation, path);
  const HANDLE handle = CreateFileW(wide->c_str(), access, kShareAll, security, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failure(operation, path, GetLastError());
  return FileHandle(fileSystem, reinterpret_cast<FileHandle::Native>(handle));
}

// 0 when `path` is a directory now.
DWORD createDirectoryPath(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return ERROR_INVALID_NAME;
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ERROR_ALREADY_EXISTS;
  }
  std::size_t end = path.size();
  while (end > 0 && text::isWindowsSeparator(path[end - 1])) --end;
  std::size_t cut = end;
  while (cut > 0 && !text::isWindowsSeparator(path[cut - 1])) --cut;
  // A parent exists above this element: make it first. The root, a drive
  // ("C:") or a share answer the attribute query above, so this stops there.
  if (cut > 0) {
    const std::size_t parentEnd = cut - 1;
    const std::string parent = parentEnd == 0 ? path.substr(0, 1) : path.substr(0, parentEnd);
    if (parent.size() < path.size()) {
      if (const DWORD code = createDirectoryPath(parent)) return code;
    }
  }
  if (CreateDirectoryW(wide->c_str(), nullptr)) return 0;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) {
    // Made by someone else meanwhile, which is fine if it is a directory.
    const DWORD now = GetFileAttributesW(wide->c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  }
  return code;
}

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

constexpr const wchar_t* kLocalSystem = L"S-1-5-18";
constexpr const wchar_t* kAdministrators = L"S-1-5-32-544";

// This process's account, as a SID string.
std::optional<std::wstring> processAccount() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  const OwnedHandle tokenOwner(token);
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  if (needed == 0) return std::nullopt;
  std::vector<unsigned char> buffer(needed);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) return std::nullopt;
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) return std::nullopt;
  const std::unique_ptr<wchar_t, LocalFreeDeleter> sidOwner(sid);
  return std::wstring(sid);
}

// A restricted file (FileAccess::restricted) may be opened only by the local
// system account (SY), Administrators (BA) and this process's own account: no
// other account can read it, hold it open, lock it, or hold a lock against a
// run. The DACL is protected (P), so the folder's inheritable entries do not
// widen it. The owner's SID is spelt out, as CREATOR OWNER means nothing in
// an entry that is not inherited.
std::optional<std::wstring> restrictedSecurityText() {
  const std::optional<std::wstring> account = processAccount();
  if (!account) return std::nullopt;
  return std::wstring(L"D:P(A;;FA;;;") + kLocalSystem + L")(A;;FA;;;" + kAdministrators + L")(A;;FA;;;" + *account +
         L")";
}

using SecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

SecurityDescriptor restrictedDescriptor() {
  const std::optional<std::wstring> text = restrictedSecurityText();
  if (!text) return nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text->c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return nullptr;
  }
  return SecurityDescriptor(descriptor);
}

// The security attributes that `access` asks a new file to be made with,
// which `descriptor` keeps alive; nullptr for the folder's (inherited). False
// when the restricted descriptor cannot be made.
bool securityFor(FileAccess access, SecurityDescriptor& descriptor, SECURITY_ATTRIBUTES& attributes,
                 SECURITY_ATTRIBUTES*& chosen) {
  chosen = nullptr;
  if (access == FileAccess::inherited) return true;
  descriptor = restrictedDescriptor();
  if (!descriptor) return false;
  attributes = SECURITY_ATTRIBUTES{sizeof attributes, descriptor.get(), FALSE};
  chosen = &attributes;
  return true;
}

// Gives `path` the read-only attribute again if its security took it away:
// Windows keeps the two apart, but Wine keeps both in the file's Unix mode,
// so a DACL that grants its owner full access makes the file writable.
void keepReadOnly(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return;
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY)) return;
  SetFileAttributesW(wide->c_str(),
                     (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_READONLY);
}

// Whether the file's DACL grants full access to none but the accounts that a
// restricted file's names, and no other entry; with `andProtected`, whether
// it is also protected from the folder's entries, as a restricted file's is.
bool letsInOnlyItsOwn(HANDLE file, const std::wstring& account, bool andProtected) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor) !=
      ERROR_SUCCESS) {
    return false;
  }
  const SecurityDescriptor descriptorOwner(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!dacl || !GetSecurityDescriptorControl(descriptor, &control, &revision)) return false;
  if (andProtected && !(control & SE_DACL_PROTECTED)) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask != FILE_ALL_ACCESS) {
      return false;
    }
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid)) return false;
    const std::unique_ptr<wchar_t, LocalFreeDeleter> sidOwner(sid);
    if (std::wstring_view(sid) != kLocalSystem && std::wstring_view(sid) != kAdministrators && sid != account) {
      return false;
    }
  }
  return true;
}

// Read access is all that LockFileEx needs. Other lockers open the file at
// the same time; it is never deleted while open, so every taker of a lock
// has the same file.
constexpr DWORD kLockFileAccess = GENERIC_READ;
constexpr DWORD kLockFileSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The lock file, opened as it is or made with `access` (and its directory)
// when missing; 0 or the error.
DWORD openLockFile(const std::string& path, FileAccess access, HANDLE& file) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide || wide->empty()) return ERROR_INVALID_NAME;
  file = CreateFileW(wide->c_str(), kLockFileAccess, kLockFileSharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
  if (file != INVALID_HANDLE_VALUE) return 0;
  DWORD code = GetLastError();
  if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return code;
  if (code == ERROR_PATH_NOT_FOUND) {
    if (const DWORD made = createDirectoryPath(text::windowsDirectoryAsWritten(path))) return made;
  }
  SecurityDescriptor descriptor;
  SECURITY_ATTRIBUTES attributes{};
  SECURITY_ATTRIBUTES* security = nullptr;
  if (!securityFor(access, descriptor, attributes, security)) return lastErrorOr(ERROR_INVALID_SECURITY_DESCR);
  // Open-always: another locker may make it first, and then its security stays.
  file = CreateFileW(wide->c_str(), kLockFileAccess, kLockFileSharing, security, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
  return file != INVALID_HANDLE_VALUE ? 0 : GetLastError();
}

// A held lock: the lock file's own handle and the byte locked in it; a
// FileHandle of the kind lock has its address.
struct HeldLock {
  HANDLE file;
  DWORD slot;
};

// LockFileEx waits without a bound, or not at all: a bounded wait tries
// again and again, pausing a little longer each time, up to 16 ms.
constexpr DWORD kLongestPauseMilliseconds = 16;

}  // namespace

std::string Win32FileSystem::restrictedSecurity() { return fromWide(restrictedSecurityText().value_or(L"")); }

FileResult<FileStatus> Win32FileSystem::queryFile(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return invalidPath("query", path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return FileStatus{};
    return failure("query", path, code);
  }
  FileStatus status;
  status.exists = true;
  status.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  status.permission = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return status;
}

FileResult<FileHandle> Win32FileSystem::openForAppend(const std::string& path) {
  return openHandle(*this, "open", path, kAppendOnly, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

FileResult<FileHandle> Win32FileSystem::createForAppend(const std::string& path, std::uint32_t permission,
                                                        FileAccess access) {
  // Open-always: a log that another run has created since this one looked
  // is opened as it is, never truncated. The attributes and the security
  // count only for a file this call creates, which has its security from
  // the start: no other account gets a handle to it before a change.
  const DWORD attributes = (permission & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  SecurityDescriptor descriptor;
  SECURITY_ATTRIBUTES securityAttributes{};
  SECURITY_ATTRIBUTES* security = nullptr;
  if (!securityFor(access, descriptor, securityAttributes, security)) {
    return failure("create", path, lastErrorOr(ERROR_INVALID_SECURITY_DESCR));
  }
  FileResult<FileHandle> created = openHandle(*this, "create", path, kAppendOnly, OPEN_ALWAYS, attributes, security);
  if (created && security && attributes == FILE_ATTRIBUTE_READONLY) keepReadOnly(path);
  return created;
}

FileResult<void> Win32FileSystem::restrictAccess(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return invalidPath("secure", path);
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure("secure", path, GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
  // READ_CONTROL and WRITE_DAC take part in no sharing check, so a program
  // that holds the file without sharing does not stop this. The owner has
  // WRITE_DAC whatever the DACL says; anyone else needs an entry giving it.
  const HANDLE opened = CreateFileW(wide->c_str(), READ_CONTROL | WRITE_DAC, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return failure("secure", path, GetLastError());
  const OwnedHandle file(opened);
  const std::optional<std::wstring> account = processAccount();
  if (!account) return failure("secure", path, lastErrorOr(ERROR_INVALID_SECURITY_DESCR));
  if (letsInOnlyItsOwn(file.get(), *account, true)) return {};
  const SecurityDescriptor security = restrictedDescriptor();
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  if (!security || !GetSecurityDescriptorDacl(security.get(), &present, &dacl, &defaulted) || !present || !dacl) {
    return failure("secure", path, lastErrorOr(ERROR_INVALID_SECURITY_DESCR));
  }
  if (const DWORD code =
          SetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, dacl, nullptr)) {
    return failure("secure", path, code);
  }
  // Wine 8 says that it set it and leaves the DACL as it was (it keeps a
  // file's DACL as the file's Unix mode, which this does not change); set
  // through the file itself, the descriptor takes there.
  if (!letsInOnlyItsOwn(file.get(), *account, false) &&
      !SetKernelObjectSecurity(file.get(), DACL_SECURITY_INFORMATION, security.get())) {
    return failure("secure", path, GetLastError());
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) keepReadOnly(path);
  return {};
}

bool Win32FileSystem::isRemoteDrive(const std::string& root) {
  if (root.empty()) return GetDriveTypeW(nullptr) == DRIVE_REMOTE;
  const std::optional<std::wstring> wide = toWide(root);
  return wide && GetDriveTypeW(wide->c_str()) == DRIVE_REMOTE;
}

FileResult<void> Win32FileSystem::createDirectories(const std::string& path, std::uint32_t) {
  if (path.empty() || !toWide(path)) return invalidPath("mkdir", path);
  if (const DWORD code = createDirectoryPath(path)) return failure("mkdir", path, code);
  return {};
}

WriteResult Win32FileSystem::writeFile(const FileHandle& file, std::string_view bytes) {
  if (!file) return {0, failure("write", "log file", ERROR_INVALID_HANDLE)};
  if (bytes.size() > MAXDWORD) return {0, FileError{"write: more than one call can take"}};
  DWORD written = 0;
  const BOOL succeeded =
      WriteFile(toHandle(file.get()), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  WriteResult result{static_cast<std::int64_t>(written), std::nullopt};
  if (!succeeded) {
    result.error = failure("write", "log file", GetLastError());
  } else if (written != bytes.size()) {
    result.error = FileError{"short write"};
  }
  return result;
}

FileResult<void> Win32FileSystem::closeFile(FileHandle::Native file) {
  if (!CloseHandle(toHandle(file))) return failure("close", "log file", GetLastError());
  return {};
}

FileResult<void> Win32FileSystem::renameFile(const std::string& from, const std::string& to) {
  const std::optional<std::wstring> wideFrom = toWide(from);
  const std::optional<std::wstring> wideTo = toWide(to);
  if (!wideFrom || !wideTo) return invalidPath("rename", from);
  // Without MOVEFILE_REPLACE_EXISTING, which "cannot be used if
  // lpNewFileName or lpExistingFileName names a directory" anyway: nothing
  // is replaced, so no backup is ever lost to another with its name.
  if (!MoveFileExW(wideFrom->c_str(), wideTo->c_str(), 0)) {
    const DWORD code = GetLastError();
    FileError error = failure("rename", from, code);
    // MoveFileExW documents no code for a taken new name: either of the two
    // that say a name exists counts, and a file refused a directory's name
    // (access denied) does too.
    const DWORD toAttributes = GetFileAttributesW(wideTo->c_str());
    error.nameTaken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ||
                      (code == ERROR_ACCESS_DENIED && toAttributes != INVALID_FILE_ATTRIBUTES &&
                       (toAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    return error;
  }
  return {};
}

FileResult<std::vector<DirectoryEntry>> Win32FileSystem::listDirectory(const std::string& path) {
  std::string patternText = path;
  if (!patternText.empty() && !text::isWindowsSeparator(patternText.back())) patternText += '\\';
  patternText += '*';
  const std::optional<std::wstring> pattern = toWide(patternText);
  if (!pattern) return invalidPath("list", path);

  std::vector<DirectoryEntry> entries;
  WIN32_FIND_DATAW data;
  const HANDLE search = FindFirstFileW(pattern->c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return entries;  // a root with nothing in it
    return failure("list", path, code);
  }
  DWORD code = 0;
  while (code == 0) {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") {
      entries.push_back({fromWide(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    }
    if (!FindNextFileW(search, &data)) {
      code = GetLastError();
      if (code == 0) code = ERROR_NO_MORE_FILES;
    }
  }
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return failure("list", path, code);
  return entries;
}

FileResult<void> Win32FileSystem::removeFile(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return invalidPath("remove", path);
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure("remove", path, GetLastError());
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) {
    DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (writable == 0) writable = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(wide->c_str(), writable)) return failure("remove", path, GetLastError());
  }
  if (!DeleteFileW(wide->c_str())) {
    const DWORD code = GetLastError();
    // A file that stays keeps its read-only attribute.
    if (readOnly) SetFileAttributesW(wide->c_str(), attributes);
    return failure("remove", path, code);
  }
  return {};
}

FileResult<FileHandle> Win32FileSystem::lockFile(const std::string& path, std::uint32_t slot,
                                                 std::int64_t waitMilliseconds, FileAccess access) {
  HANDLE file = INVALID_HANDLE_VALUE;
  if (const DWORD code = openLockFile(path, access, file)) return failure("lock", path, code);
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max<std::int64_t>(waitMilliseconds, 0));
  DWORD pause = 1;
  for (;;) {
    OVERLAPPED region{};
    region.Offset = slot;
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region)) {
      return FileHandle(*this, reinterpret_cast<FileHandle::Native>(new HeldLock{file, slot}), FileHandle::Kind::lock);
    }
    const DWORD code = GetLastError();
    const ULONGLONG now = GetTickCount64();
    if (code != ERROR_LOCK_VIOLATION || now >= deadline) {
      CloseHandle(file);
      return failure("lock", path, code);
    }
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, deadline - now)));
    pause = std::min(pause * 2, kLongestPauseMilliseconds);
  }
}

void Win32FileSystem::unlockFile(FileHandle::Native lock) {
  const std::unique_ptr<HeldLock> held(reinterpret_cast<HeldLock*>(lock));  // NOLINT(performance-no-int-to-ptr)
  OVERLAPPED region{};
  region.Offset = held->slot;
  UnlockFileEx(held->file, 0, 1, 0, &region);
  CloseHandle(held->file);
}

}  // namespace platform
