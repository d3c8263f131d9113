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

// Handles are file descriptors; nothing is kept between calls.
class PosixFileSystem final : public FileSystem {
 public:
  Result<FileStatus, FileError> queryFile(const std::string& path) override;
  Result<FileHandle, FileError> openForAppend(const std::string& path) override;
  Result<FileHandle, FileError> createFile(const std::string& path, std::uint32_t permission) override;
  std::optional<FileError> createDirectories(const std::string& path, std::uint32_t permission) override;
  FileWriteResult writeFile(FileHandle file, std::string_view bytes) override;
  std::optional<FileError> closeFile(FileHandle file) override;
  std::optional<FileError> renameFile(const std::string& from, const std::string& to) override;
  Result<std::vector<DirectoryEntry>, FileError> listDirectory(const std::string& path) override;
  std::optional<FileError> removeFile(const std::string& path) override;
};

}  // namespace platform
