// The file operations the log file needs. Paths are UTF-8 (WTF-8 on
// Windows). Every failure comes back as a value; the log writer drops them,
// so their texts only help someone reading a failed test, and the system's
// error they carry is what a log record may show of one.
//
// Several processes may write one log at once (a scheduled run and one
// started by hand): every open file may be renamed or removed by others
// while it is open, a handle that appends writes at the end of the file
// whoever else wrote, nothing truncates a file, a rename replaces nothing,
// and locks on a file beside the log let one process at a time append to
// the log or move it aside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/os_error.h"

namespace platform {

class FileSystem;

struct FileError {
  std::string text;
  // Set by renameFile when the new name is taken: the caller can try another
  // name without looking first, as a look could find the name freed
  // meanwhile by someone else.
  bool nameTaken = false;
  // The system's error, where the failure is one: what a log record shows of
  // it, and how a write refused by another process's byte-range lock
  // (kErrorLockViolation) is told apart.
  std::optional<OsError> cause = std::nullopt;
};

// Who may open a file that an operation creates.
enum class FileAccess {
  // The local system account, Administrators and the creating account, and
  // nobody else: no other signed-in user can read the file, hold it open or
  // lock it. On Windows a protected DACL, which the folder's inheritable
  // entries do not widen; on POSIX, no group or other bits.
  restricted,
  // Whoever the folder lets in, as its inheritable entries say: on a share,
  // the share's administrator decides, and the accounts of every machine
  // that writes there can open the file (a restricted DACL would be judged
  // on the file server, where SYSTEM and Administrators are its own).
  inherited,
};

template <class T>
using FileResult = base::Result<T, FileError>;

// An open file that closes itself, as RegKey does: move-only, closed through
// the file system that opened it when it is destroyed or reset. That close
// is quiet, as nothing more can be done with the handle then; close() is the
// same close for a caller whose next step depends on how it went. A lock
// file's handle from lockFile holds its lock, and closing it lets the lock
// go. Whatever borrows it (writeFile) must be done with it before it goes.
class FileHandle {
 public:
  // What the file system knows the open file by; its meaning belongs to the
  // implementation, so the portable code never sees a system's type.
  using Native = std::uintptr_t;
  // How it is closed: a file is closed; a lock file's handle lets its lock
  // go first.
  enum class Kind { file, lock };

  FileHandle() = default;
  FileHandle(FileSystem& fileSystem, Native native, Kind kind = Kind::file)
      : fileSystem_(&fileSystem), native_(native), kind_(kind) {}
  ~FileHandle() { reset(); }

  FileHandle(FileHandle&& other) noexcept
      : fileSystem_(std::exchange(other.fileSystem_, nullptr)),
        native_(std::exchange(other.native_, 0)),
        kind_(other.kind_) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      reset();
      fileSystem_ = std::exchange(other.fileSystem_, nullptr);
      native_ = std::exchange(other.native_, 0);
      kind_ = other.kind_;
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // False once closed or moved from.
  explicit operator bool() const { return fileSystem_ != nullptr; }
  // The native handle, borrowed: valid while this one is open.
  Native get() const { return native_; }

  // Closes it now and says how that went; it is closed afterwards whatever
  // the outcome. An empty handle stays as it is.
  FileResult<void> close();
  // The same close, quietly.
  void reset() noexcept { (void)close(); }
  // Gives up the native handle unclosed, for a file system that hands on,
  // as its own, a handle that another one opened.
  Native release() {
    fileSystem_ = nullptr;
    return std::exchange(native_, 0);
  }

 private:
  FileSystem* fileSystem_ = nullptr;
  Native native_ = 0;
  Kind kind_ = Kind::file;
};

struct FileStatus {
  // False when the file, or a directory on its path, is missing. Every other
  // failure to look is an error instead.
  bool exists = false;
  std::int64_t size = 0;
  // Permission bits (octal 777). Windows knows only read-only (0444) or not
  // (0666).
  std::uint32_t permission = 0;
};

// What one write achieved: every byte, or fewer and why. Not a Result, as a
// write that fails part-way has still written something.
struct [[nodiscard]] WriteResult {
  std::int64_t written = 0;        // also when the write failed part-way
  std::optional<FileError> error;  // set whenever not every byte was written
};

struct DirectoryEntry {
  std::string name;  // without the directory
  bool isDirectory = false;

  friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual FileResult<FileStatus> queryFile(const std::string& path) = 0;

  // Opens an existing file, write-only, every write going to its end. Never
  // creates one. The handle closes itself (FileHandle).
  virtual FileResult<FileHandle> openForAppend(const std::string& path) = 0;

  // Opens the file like openForAppend, creating it first when it is missing.
  // Never truncates: a file that another process has just created keeps its
  // bytes, and this handle's writes follow them. A permission without
  // owner-write (0200) makes a new file read-only, and the new handle can
  // still write; an existing file keeps its own, and its security.
  virtual FileResult<FileHandle> createForAppend(const std::string& path, std::uint32_t permission,
                                                 FileAccess access) = 0;

  // Gives an existing file the security of a FileAccess::restricted one,
  // unless it has it already. Needs no sharing: a program that holds the file
  // open keeps its handle, but no new open gets past the new security.
  // Fails, with the system's error as cause, when this process may not
  // change it (it neither owns the file nor may write its DACL). A directory
  // is left as it is.
  virtual FileResult<void> restrictAccess(const std::string& path) = 0;

  // Whether the drive with the root `root` ("C:\"; "" for the current
  // directory's) lies on another machine: a mapped network drive.
  virtual bool isRemoteDrive(const std::string& root) = 0;

  // Creates the directory and any missing parents; existing ones are fine.
  virtual FileResult<void> createDirectories(const std::string& path, std::uint32_t permission) = 0;

  // One write call of all the bytes, through a handle of this file system's.
  // An empty handle writes nothing and fails.
  virtual WriteResult writeFile(const FileHandle& file, std::string_view bytes) = 0;

  // Moves a file or a directory to a new name, which it must find free: it
  // fails, with nameTaken set, when anything has that name, and replaces
  // nothing. An open file may be renamed; its handles keep writing to it
  // under the new name. A file that another program holds open without
  // delete sharing cannot be renamed (on Windows).
  virtual FileResult<void> renameFile(const std::string& from, const std::string& to) = 0;

  // The entries of a directory, without "." and "..", in no particular order.
  virtual FileResult<std::vector<DirectoryEntry>> listDirectory(const std::string& path) = 0;

  // Deletes a file, read-only or not, also one that is open.
  virtual FileResult<void> removeFile(const std::string& path) = 0;

  // Takes lock `slot` of the file at `path` (each slot a lock of its own),
  // creating the file, and the directories above it, when missing, with
  // `access`; an existing one is taken as it is. The lock belongs to the
  // file, so every spelling of a path that reaches it shares it, across
  // processes and between two takers in one process. Waits at most
  // `waitMilliseconds` for whoever holds it; a holder that ended has left it
  // free. Fails when it is still held after the wait, or the file cannot be
  // opened. Not recursive. The lock is held through a handle of the lock
  // file of its own, and let go when that handle is closed.
  virtual FileResult<FileHandle> lockFile(const std::string& path, std::uint32_t slot, std::int64_t waitMilliseconds,
                                          FileAccess access) = 0;

 private:
  friend class FileHandle;

  // Only a FileHandle closes what it holds, once: nothing is closed by hand.
  // The native handle is gone afterwards, whatever the outcome.
  virtual FileResult<void> closeFile(FileHandle::Native file) = 0;
  // Lets go of the lock held through the native handle, and closes it.
  virtual void unlockFile(FileHandle::Native lock) = 0;
};

inline FileResult<void> FileHandle::close() {
  FileSystem* const fileSystem = std::exchange(fileSystem_, nullptr);
  if (fileSystem == nullptr) return {};
  const Native native = std::exchange(native_, 0);
  if (kind_ == Kind::lock) {
    fileSystem->unlockFile(native);
    return {};
  }
  return fileSystem->closeFile(native);
}

}  // namespace platform
