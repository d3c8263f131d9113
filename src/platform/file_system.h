// The file operations the log file needs. Paths are UTF-8 (WTF-8 on
// Windows). Every failure comes back as a value; the log writer drops them,
// so their texts only help someone reading a failed test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform {

// An open file; its meaning belongs to the implementation.
using FileHandle = std::uintptr_t;

struct FileError {
  std::string text;
};

template <class T>
using FileResult = base::Result<T, FileError>;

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
  // creates one.
  virtual FileResult<FileHandle> openForAppend(const std::string& path) = 0;

  // Creates the file, or truncates an existing one, write-only. A permission
  // without owner-write (0200) makes a read-only file whose new handle can
  // still write.
  virtual FileResult<FileHandle> createFile(const std::string& path, std::uint32_t permission) = 0;

  // Creates the directory and any missing parents; existing ones are fine.
  virtual FileResult<void> createDirectories(const std::string& path, std::uint32_t permission) = 0;

  // One write call of all the bytes.
  virtual WriteResult writeFile(FileHandle file, std::string_view bytes) = 0;

  // The handle is gone afterwards, whatever the outcome.
  virtual FileResult<void> closeFile(FileHandle file) = 0;

  // Replaces a file that already has the new name.
  virtual FileResult<void> renameFile(const std::string& from, const std::string& to) = 0;

  // The entries of a directory, without "." and "..", in no particular order.
  virtual FileResult<std::vector<DirectoryEntry>> listDirectory(const std::string& path) = 0;

  // Deletes a file, read-only or not.
  virtual FileResult<void> removeFile(const std::string& path) = 0;
};

}  // namespace platform
