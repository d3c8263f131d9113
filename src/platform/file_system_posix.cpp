#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/posix.h"

namespace platform {
namespace {

FileError failure(const char* operation, const std::string& path, int code) {
  return FileError{std::string(operation) + " " + path + ": " + std::generic_category().message(code)};
}

// The system would silently cut such a path at its NUL.
bool namesAFile(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

int fileDescriptor(FileHandle::Native file) { return static_cast<int>(file); }

FileResult<FileHandle> openDescriptor(FileSystem& fileSystem, const char* operation, const std::string& path, int flags,
                                      std::uint32_t permission) {
  if (!namesAFile(path)) return failure(operation, path, EINVAL);
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(permission & 07777));
  if (descriptor < 0) return failure(operation, path, errno);
  return FileHandle(fileSystem, static_cast<FileHandle::Native>(descriptor));
}

// 0 when `path` is a directory now, an errno value otherwise.
int createDirectoryPath(const std::string& path, mode_t permission) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t cut = path.rfind('/', end - 1);
  if (cut != std::string::npos) {
    const std::string parent = cut == 0 ? std::string("/") : path.substr(0, cut);
    if (parent.size() < path.size()) {
      if (const int code = createDirectoryPath(parent, permission)) return code;
    }
  }
  if (::mkdir(path.c_str(), permission) == 0) return 0;
  const int code = errno;
  // Made by someone else meanwhile, which is fine if it is a directory.
  if (code == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return 0;
  return code;
}

// The mode a new file gets: a restricted one keeps only its owner's bits.
mode_t permitted(std::uint32_t permission, FileAccess access) {
  const auto mode = static_cast<mode_t>(permission & 07777);
  return access == FileAccess::restricted ? (mode & 07700) : mode;
}

// A held lock: the lock file's own descriptor, and the byte locked in it.
FileHandle heldLock(FileSystem& fileSystem, int descriptor, std::uint32_t slot) {
  return FileHandle(fileSystem, (static_cast<FileHandle::Native>(slot) << 32) | static_cast<std::uint32_t>(descriptor),
                    FileHandle::Kind::lock);
}

// Open-file-description locks on byte `slot`: they belong to the open file,
// so two descriptors of one process shut each other out as two processes
// would.
bool setLock(int descriptor, std::uint32_t slot, short type) {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = static_cast<off_t>(slot);
  region.l_len = 1;
  return ::fcntl(descriptor, F_OFD_SETLK, &region) == 0;
}

constexpr std::chrono::milliseconds kLongestPause{16};

}  // namespace

FileResult<FileStatus> PosixFileSystem::queryFile(const std::string& path) {
  if (!namesAFile(path)) return failure("stat", path, EINVAL);
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return FileStatus{};
    return failure("stat", path, errno);
  }
  return FileStatus{true, static_cast<std::int64_t>(status.st_size), static_cast<std::uint32_t>(status.st_mode & 0777)};
}

FileResult<FileHandle> PosixFileSystem::openForAppend(const std::string& path) {
  return openDescriptor(*this, "open", path, O_WRONLY | O_APPEND, 0644);
}

FileResult<FileHandle> PosixFileSystem::createForAppend(const std::string& path, std::uint32_t permission,
                                                        FileAccess access) {
  return openDescriptor(*this, "create", path, O_WRONLY | O_APPEND | O_CREAT, permitted(permission, access));
}

FileResult<void> PosixFileSystem::restrictAccess(const std::string& path) {
  if (!namesAFile(path)) return failure("chmod", path, EINVAL);
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return failure("chmod", path, errno);
  if (S_ISDIR(status.st_mode)) return {};
  const mode_t restricted = status.st_mode & 07700;
  if (restricted != (status.st_mode & 07777) && ::chmod(path.c_str(), restricted) != 0) {
    return failure("chmod", path, errno);
  }
  return {};
}

bool PosixFileSystem::isRemoteDrive(const std::string&) { return false; }

FileResult<void> PosixFileSystem::createDirectories(const std::string& path, std::uint32_t permission) {
  if (!namesAFile(path)) return failure("mkdir", path, EINVAL);
  if (const int code = createDirectoryPath(path, static_cast<mode_t>(permission & 07777))) {
    return failure("mkdir", path, code);
  }
  return {};
}

WriteResult PosixFileSystem::writeFile(const FileHandle& file, std::string_view bytes) {
  // An empty handle's native 0 would be standard input.
  if (!file) return {0, failure("write", "log file", EBADF)};
  ssize_t written;
  do {
    written = ::write(fileDescriptor(file.get()), bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) return {0, failure("write", "log file", errno)};
  WriteResult result{static_cast<std::int64_t>(written), std::nullopt};
  if (static_cast<std::size_t>(written) != bytes.size()) result.error = FileError{"short write"};
  return result;
}

FileResult<void> PosixFileSystem::closeFile(FileHandle::Native file) {
  // Not retried on EINTR: the descriptor is released either way.
  if (::close(fileDescriptor(file)) != 0) return failure("close", "log file", errno);
  return {};
}

FileResult<void> PosixFileSystem::renameFile(const std::string& from, const std::string& to) {
  if (!namesAFile(from) || !namesAFile(to)) return failure("rename", from, EINVAL);
  // As on Windows: nothing is replaced (RENAME_NOREPLACE: EEXIST rather
  // than replace the target).
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    const int code = errno;
    FileError error = failure("rename", from, code);
    error.nameTaken = code == EEXIST;
    return error;
  }
  return {};
}

FileResult<std::vector<DirectoryEntry>> PosixFileSystem::listDirectory(const std::string& path) {
  if (!namesAFile(path)) return failure("list", path, EINVAL);
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) return failure("list", path, errno);
  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory);  // NOLINT(concurrency-mt-unsafe): this stream is ours alone
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status;
      isDirectory =
          ::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
    }
    entries.push_back({name, isDirectory});
  }
  const int code = errno;
  ::closedir(directory);
  if (code != 0) return failure("list", path, code);
  return entries;
}

FileResult<void> PosixFileSystem::removeFile(const std::string& path) {
  // Removing a name needs no write permission on the file itself.
  if (!namesAFile(path)) return failure("remove", path, EINVAL);
  if (::unlink(path.c_str()) != 0) return failure("remove", path, errno);
  return {};
}

FileResult<FileHandle> PosixFileSystem::lockFile(const std::string& path, std::uint32_t slot,
                                                 std::int64_t waitMilliseconds, FileAccess access) {
  if (!namesAFile(path)) return failure("lock", path, EINVAL);
  const mode_t permission = permitted(0666, access);
  int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, permission);
  if (descriptor < 0 && errno == ENOENT) {
    const std::size_t cut = path.rfind('/');
    if (cut != std::string::npos && cut > 0) {
      if (const int code = createDirectoryPath(path.substr(0, cut), 0755)) return failure("lock", path, code);
    }
    descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, permission);
  }
  if (descriptor < 0) return failure("lock", path, errno);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(waitMilliseconds, 0));
  std::chrono::milliseconds pause{1};
  while (!setLock(descriptor, slot, F_WRLCK)) {
    const int code = errno;
    const auto now = std::chrono::steady_clock::now();
    if ((code != EAGAIN && code != EACCES) || now >= deadline) {
      ::close(descriptor);
      return failure("lock", path, code);
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
  return heldLock(*this, descriptor, slot);
}

void PosixFileSystem::unlockFile(FileHandle::Native lock) {
  const auto descriptor = static_cast<int>(lock & 0xffffffffU);
  setLock(descriptor, static_cast<std::uint32_t>(lock >> 32), F_UNLCK);
  ::close(descriptor);
}

}  // namespace platform
