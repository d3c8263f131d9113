// The host's implementations of the platform services, for running the
// portable code away from Windows.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace platform {

// Local time and zone abbreviation from the C library (TZ and the system's
// zone data).
class PosixClock final : public Clock {
 public:
  LocalTime localNow() override;
  std::int64_t utcNowMilliseconds() override;

  // The local time at an instant, in milliseconds since the Unix epoch.
  static LocalTime localTimeAt(std::int64_t utcMilliseconds);
};

// Handles are file descriptors; a file lock is an open-file-description
// lock on byte `slot` of the lock file, through a descriptor of its own.
// Stands in for the Win32 file system in the host's tests.
class PosixFileSystem final : public FileSystem {
 public:
  FileResult<FileStatus> queryFile(const std::string& path) override;
  FileResult<FileHandle> openForAppend(const std::string& path) override;
  // Restricted: without the group and other bits.
  FileResult<FileHandle> createForAppend(const std::string& path, std::uint32_t permission, FileAccess access) override;
  FileResult<void> restrictAccess(const std::string& path) override;
  // The host has no drives: false.
  bool isRemoteDrive(const std::string& root) override;
  FileResult<void> createDirectories(const std::string& path, std::uint32_t permission) override;
  WriteResult writeFile(const FileHandle& file, std::string_view bytes) override;
  FileResult<void> renameFile(const std::string& from, const std::string& to) override;
  FileResult<std::vector<DirectoryEntry>> listDirectory(const std::string& path) override;
  FileResult<void> removeFile(const std::string& path) override;
  FileResult<FileHandle> lockFile(const std::string& path, std::uint32_t slot, std::int64_t waitMilliseconds,
                                  FileAccess access) override;

 private:
  FileResult<void> closeFile(FileHandle::Native file) override;
  void unlockFile(FileHandle::Native lock) override;
};

}  // namespace platform
