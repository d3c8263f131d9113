// Removes the temporary directories of the tests that use a real file system
// (Windows, Wine and the host), with whatever the test left in them.
#pragma once

#include <filesystem>
#include <system_error>

namespace support {

// Removes the directory `root` and everything in it; nothing when there is no
// such directory, and a tree that cannot be removed is left as it is.
// std::filesystem::remove_all alone stops at a read-only file on Windows (Wine
// refuses to delete one too, even to root), so every entry is made writable
// first, which on Windows clears the read-only attribute.
inline void removeTree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  const auto makeWritable = [&](const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ignored);
  };
  if (!fs::is_directory(fs::symlink_status(root, ignored))) return;
  makeWritable(root);
  for (fs::recursive_directory_iterator it(root, ignored), end; it != end; it.increment(ignored)) {
    if (!it->is_symlink(ignored)) makeWritable(it->path());
  }
  fs::remove_all(root, ignored);
}

}  // namespace support
