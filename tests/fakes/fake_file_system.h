// An in-memory file system behind the platform interface, for tests.
//
// Paths split at '\' and '/' alike; a path without a separator lies in ".",
// and a leading ".\" or "./" is dropped. "", ".", "/", "\" and drives such as
// "C:" always exist as directories. As on Windows with delete sharing, an
// open file may be renamed or removed, and its handles go on writing to it;
// every handle appends; a read-only file (no owner-write bit) cannot be
// opened for writing, though a handle that created it can write. A rename
// replaces nothing, and moves a directory with all in it. File locks are
// shared by everyone using this fake, as a machine's are by its processes,
// so several writers on one fake stand for several processes; taking one
// makes its file (permission 0600) and directories as the real ones do.
// Thread-safe. Records every call in order, and can make any call fail.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace fakes {

enum class FsOp {
  query,
  openForAppend,
  create,
  createDirectories,
  write,
  close,
  rename,
  list,
  remove,
  lock,
  unlock,
  restrict,
  driveQuery,
};

struct FsCall {
  FsOp op;
  std::string path;    // for write and close, the path the handle was opened with
  std::string detail;  // rename: the new name; create: the permission; write: the byte count

  // "<op> <path>[ <detail>]" with the ops named query, append, create,
  // mkdirs, write, close, rename, list, remove, lock (whose detail is the
  // slot and the wait asked for), unlock (the slot), restrict and drive
  // (whose path is the root asked about).
  std::string text() const;
};

class FakeFileSystem final : public platform::FileSystem {
 public:
  static constexpr int kAlways = -1;

  FakeFileSystem();

  // --- Contents ---
  // Creates the file (and its directories) with these bytes.
  void addFile(const std::string& path, std::string contents, std::uint32_t permission = 0644);
  void addDirectory(const std::string& path);
  std::optional<std::string> contents(const std::string& path) const;
  std::optional<std::uint32_t> permission(const std::string& path) const;
  // Whether the file has a restricted file's security: made with
  // FileAccess::restricted, or given it by restrictAccess. Files added by
  // the test have the folder's.
  std::optional<bool> restricted(const std::string& path) const;
  // Every file, by path, sorted.
  std::vector<std::string> files() const;
  // The handles open now: the files open and the locks held, each through a
  // FileHandle that has not closed it yet.
  std::size_t openHandles() const;
  // Writes, closes and unlocks through handles that were never open or
  // already closed.
  int misusedHandles() const;

  // --- Failure injection ---
  // Stands for a holder of lock `slot` of `path` that never lets go, until
  // `held` is false: every wait for it ends at once, as if its time had run
  // out.
  void holdLockForever(const std::string& path, std::uint32_t slot, bool held = true);
  // The next `times` calls of `op` on `path` fail (every one for kAlways),
  // with the system's error `code` as the cause when it is not 0. A failing
  // write stores its first `partialBytes` bytes first.
  void fail(FsOp op, const std::string& path, int times = kAlways, std::int64_t partialBytes = 0,
            std::uint32_t code = 0);
  // isRemoteDrive says true for `root` ("Z:\"; "" for the current
  // directory's drive), in any letter case.
  void setRemoteDrive(const std::string& root);

  // --- Observation ---
  // Every call so far, in the order they ended.
  std::vector<FsCall> calls() const;
  // The texts of the calls whose op is among `ops`.
  std::vector<std::string> callTexts(const std::set<FsOp>& ops) const;
  // Runs at the start of every call, on the calling thread and without the
  // fake's lock: lets a test hold a call up.
  void setBeforeCall(std::function<void(const FsCall&)> hook);
  // Waits until `count` calls of `op` have ended. False if that takes longer
  // than `limit`, which only a hang would.
  bool waitForCalls(FsOp op, std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) const;
  // Waits until `count` callers wait for a lock of the file `path`, held by
  // another. False after `limit`, as waitForCalls.
  bool waitForLockWaiters(const std::string& path, std::size_t count,
                          std::chrono::seconds limit = std::chrono::seconds(60)) const;

  // --- FileSystem ---
  platform::FileResult<platform::FileStatus> queryFile(const std::string& path) override;
  platform::FileResult<platform::FileHandle> openForAppend(const std::string& path) override;
  platform::FileResult<platform::FileHandle> createForAppend(const std::string& path, std::uint32_t permission,
                                                             platform::FileAccess access) override;
  platform::FileResult<void> restrictAccess(const std::string& path) override;
  bool isRemoteDrive(const std::string& root) override;
  platform::FileResult<void> createDirectories(const std::string& path, std::uint32_t permission) override;
  platform::WriteResult writeFile(const platform::FileHandle& file, std::string_view bytes) override;
  platform::FileResult<void> renameFile(const std::string& from, const std::string& to) override;
  platform::FileResult<std::vector<platform::DirectoryEntry>> listDirectory(const std::string& path) override;
  platform::FileResult<void> removeFile(const std::string& path) override;
  // Waits for the lock as long as asked; fails at once when failure is
  // injected for `path`.
  platform::FileResult<platform::FileHandle> lockFile(const std::string& path, std::uint32_t slot,
                                                      std::int64_t waitMilliseconds,
                                                      platform::FileAccess access) override;

 private:
  // A failure injected for close hits after the handle is released, as a
  // real close's would.
  platform::FileResult<void> closeFile(platform::FileHandle::Native file) override;
  void unlockFile(platform::FileHandle::Native lock) override;

  struct Node {
    std::string contents;
    std::uint32_t permission = 0644;
    int openCount = 0;
    bool restricted = false;
  };
  struct Injected {
    int times = 0;
    std::int64_t partialBytes = 0;
    std::uint32_t code = 0;
  };
  struct Handle {
    std::shared_ptr<Node> node;
    std::string path;
  };

  static std::string normalise(const std::string& path);
  static platform::FileError failed(const char* what, const std::string& path, const Injected& due);
  static std::string parentOf(const std::string& path);
  static std::string nameOf(const std::string& path);
  bool directoryExists(const std::string& path) const;
  // The injected failure for this call, if one is due; takes it.
  std::optional<Injected> injected(FsOp op, const std::string& path);
  void beforeCall(const FsCall& call);
  void record(FsCall call);
  // How every call begins: the hook runs, then the call is recorded under
  // the fake's lock, which the caller goes on holding.
  std::unique_lock<std::mutex> enter(const FsCall& call);
  // The path a handle was opened with; "" for an unknown handle.
  std::string pathOf(platform::FileHandle::Native file) const;
  // Under the fake's lock.
  platform::FileResult<void> makeDirectories(const std::string& path);

  std::function<void(const FsCall&)> beforeCallHook_;

  mutable std::mutex mutex_;
  mutable std::condition_variable callRecorded_;
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::set<std::string> directories_;
  std::map<platform::FileHandle::Native, Handle> handles_;
  platform::FileHandle::Native nextHandle_ = 100;
  // By lock, the path and slot.
  std::map<platform::FileHandle::Native, std::pair<std::string, std::uint32_t>> heldLocks_;
  std::map<std::string, std::size_t> lockWaiters_;  // by path
  std::set<std::pair<std::string, std::uint32_t>> stuckLocks_;
  std::set<std::string> remoteDrives_;  // in capitals
  platform::FileHandle::Native nextLock_ = 1;
  mutable std::condition_variable locksChanged_;
  std::map<std::pair<FsOp, std::string>, Injected> failures_;
  std::vector<FsCall> calls_;
  int misusedHandles_ = 0;
};

}  // namespace fakes
