// What every FileSystem must do, checked the same way on the fake, on the
// POSIX file system and on the Win32 one. A test program links
// file_system_contract.cpp and instantiates FileSystemContract with its own
// environments.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_system.h"

namespace contract {

// A file system and a fresh, empty directory on it, removed afterwards.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual platform::FileSystem& fileSystem() = 0;
  virtual std::string root() const = 0;
  virtual char separator() const = 0;
  // The bytes of a file, read past the interface.
  virtual std::string read(const std::string& path) = 0;
  // The permission a query reports for a file created with `permission`.
  virtual std::uint32_t reportedPermission(std::uint32_t permission) const = 0;
  // False where read-only files can be opened for writing anyway (root on
  // POSIX).
  virtual bool enforcesReadOnly() const = 0;
  // Whether the file has a restricted file's security (FileAccess), read past
  // the interface; nothing where this system cannot tell it from the
  // folder's.
  virtual std::optional<bool> restricted(const std::string& path) = 0;
};

struct EnvironmentFactory {
  std::string name;
  std::function<std::unique_ptr<Environment>()> make;
};

inline std::string environmentName(const testing::TestParamInfo<EnvironmentFactory>& info) { return info.param.name; }

class FileSystemContract : public testing::TestWithParam<EnvironmentFactory> {
 protected:
  void SetUp() override { env_ = GetParam().make(); }

  platform::FileSystem& fs() { return env_->fileSystem(); }
  std::string at(const std::string& name) const { return env_->root() + env_->separator() + name; }

  // Creates `path` holding `bytes` through the interface (appends them
  // when it exists).
  void make(const std::string& path, const std::string& bytes, std::uint32_t permission = 0644) {
    auto created = fs().createForAppend(path, permission, platform::FileAccess::inherited);
    ASSERT_TRUE(created.ok()) << created.error().text;
    const platform::WriteResult written = fs().writeFile(created.value(), bytes);
    EXPECT_EQ(written.written, static_cast<std::int64_t>(bytes.size()));
    EXPECT_FALSE(written.error.has_value());
    EXPECT_TRUE(created.value().close().ok());
  }

  platform::FileStatus query(const std::string& path) {
    auto status = fs().queryFile(path);
    EXPECT_TRUE(status.ok()) << status.error().text;
    return status.ok() ? status.value() : platform::FileStatus{};
  }

  void write(const platform::FileHandle& file, const std::string& bytes) {
    const platform::WriteResult written = fs().writeFile(file, bytes);
    EXPECT_EQ(written.written, static_cast<std::int64_t>(bytes.size()));
    EXPECT_FALSE(written.error.has_value());
  }

  // A rename onto a name that is taken fails, and says that is why.
  void expectNameTaken(const std::string& from, const std::string& to) {
    const platform::FileResult<void> renamed = fs().renameFile(from, to);
    EXPECT_FALSE(renamed.ok()) << from << " -> " << to;
    if (!renamed.ok()) {
      EXPECT_TRUE(renamed.error().nameTaken) << renamed.error().text;
    }
  }

  // Whether another taker (another thread, with a handle of its own) gets
  // lock `slot` of the file `path` at once.
  bool lockableElsewhere(const std::string& path, std::uint32_t slot = 0) {
    bool locked = false;
    std::thread other([&] {
      locked = fs().lockFile(path, slot, 0, platform::FileAccess::restricted).ok();  // and let go at once
    });
    other.join();
    return locked;
  }

  std::unique_ptr<Environment> env_;
};

}  // namespace contract
