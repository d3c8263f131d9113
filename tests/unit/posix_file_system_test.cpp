// The POSIX file system on a real temporary directory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_system_contract.h"
#include "platform/posix.h"
#include "remove_tree.h"

namespace {

using contract::FileSystemContract;

mode_t currentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

class PosixEnvironment final : public contract::Environment {
 public:
  PosixEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hivetrim-fs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    EXPECT_FALSE(root_.empty());
  }
  ~PosixEnvironment() override {
    if (!root_.empty()) support::removeTree(root_);
  }
  platform::FileSystem& fileSystem() override { return fs_; }
  std::string root() const override { return root_; }
  char separator() const override { return '/'; }
  std::string read(const std::string& path) override {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::uint32_t reportedPermission(std::uint32_t permission) const override { return permission & ~umask_; }
  bool enforcesReadOnly() const override { return ::geteuid() != 0; }
  // No group or other bits; a umask that takes them from every file leaves
  // nothing to tell apart.
  std::optional<bool> restricted(const std::string& path) override {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    const bool restricted = (status.st_mode & 077) == 0;
    if (restricted && (umask_ & 066) == 066) return std::nullopt;
    return restricted;
  }

 private:
  platform::PosixFileSystem fs_;
  std::string root_;
  std::uint32_t umask_ = currentUmask();
};

INSTANTIATE_TEST_SUITE_P(Posix, FileSystemContract,
                         testing::Values(contract::EnvironmentFactory{
                             "TemporaryDirectory", [] { return std::make_unique<PosixEnvironment>(); }}),
                         contract::environmentName);

TEST(PosixFileSystem, APathWithANulByteNamesNoFile) {
  platform::PosixFileSystem fs;
  const std::string path("/tmp/hivetrim\0.log", 18);
  EXPECT_FALSE(fs.queryFile(path).ok());
  EXPECT_FALSE(fs.createForAppend(path, 0600, platform::FileAccess::inherited).ok());
}

}  // namespace
