#include "fake_file_system.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace fakes {
namespace {

using platform::FileError;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isRoot(const std::string& path) {
  if (path.empty() || path == "." || path == "/" || path == "\\") return true;
  const bool drive = path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
  return drive && (path.size() == 2 || (path.size() == 3 && isSeparator(path[2])));
}

std::string octal(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(value));
  return text;
}

const char* opName(FsOp op) {
  switch (op) {
    case FsOp::query:
      return "query";
    case FsOp::openForAppend:
      return "append";
    case FsOp::create:
      return "create";
    case FsOp::createDirectories:
      return "mkdirs";
    case FsOp::write:
      return "write";
    case FsOp::close:
      return "close";
    case FsOp::rename:
      return "rename";
    case FsOp::list:
      return "list";
    case FsOp::remove:
      return "remove";
    case FsOp::lock:
      return "lock";
    case FsOp::unlock:
      return "unlock";
    case FsOp::restrict:
      return "restrict";
    case FsOp::driveQuery:
      return "drive";
  }
  return "?";
}

FileError error(const char* what, const std::string& path) { return FileError{std::string(what) + ": " + path}; }

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

FileError FakeFileSystem::failed(const char* what, const std::string& path, const Injected& due) {
  FileError failure = error(what, path);
  if (due.code != 0) failure.cause = platform::OsError{due.code};
  return failure;
}

std::string FsCall::text() const {
  std::string line = std::string(opName(op)) + " " + path;
  if (!detail.empty()) line += " " + detail;
  return line;
}

FakeFileSystem::FakeFileSystem() = default;

std::string FakeFileSystem::normalise(const std::string& path) {
  std::string_view rest = path;
  while (rest.size() > 2 && rest[0] == '.' && isSeparator(rest[1])) rest.remove_prefix(2);
  return std::string(rest);
}

std::string FakeFileSystem::parentOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && isSeparator(path[end - 1])) --end;
  const std::size_t cut = path.find_last_of("\\/", end - 1);
  if (cut == std::string::npos) return ".";
  if (cut == 0) return path.substr(0, 1);
  return path.substr(0, cut);
}

std::string FakeFileSystem::nameOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool FakeFileSystem::directoryExists(const std::string& path) const {
  if (isRoot(path)) return true;
  std::string trimmed = path;
  while (trimmed.size() > 1 && isSeparator(trimmed.back())) trimmed.pop_back();
  return directories_.count(trimmed) != 0;
}

void FakeFileSystem::addFile(const std::string& path, std::string contents, std::uint32_t permission) {
  const std::string file = normalise(path);
  addDirectory(parentOf(file));
  std::lock_guard lock(mutex_);
  auto node = std::make_shared<Node>();
  node->contents = std::move(contents);
  node->permission = permission & 0777;
  files_[file] = std::move(node);
}

void FakeFileSystem::addDirectory(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (std::string directory = normalise(path); !isRoot(directory); directory = parentOf(directory)) {
    while (directory.size() > 1 && isSeparator(directory.back())) directory.pop_back();
    directories_.insert(directory);
  }
}

std::optional<std::string> FakeFileSystem::contents(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(normalise(path));
  if (found == files_.end()) return std::nullopt;
  return found->second->contents;
}

std::optional<std::uint32_t> FakeFileSystem::permission(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(normalise(path));
  if (found == files_.end()) return std::nullopt;
  return found->second->permission;
}

std::vector<std::string> FakeFileSystem::files() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& [path, node] : files_) paths.push_back(path);
  return paths;
}

std::size_t FakeFileSystem::openHandles() const {
  std::lock_guard lock(mutex_);
  return handles_.size() + heldLocks_.size();
}

int FakeFileSystem::misusedHandles() const {
  std::lock_guard lock(mutex_);
  return misusedHandles_;
}

void FakeFileSystem::fail(FsOp op, const std::string& path, int times, std::int64_t partialBytes, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  failures_[{op, normalise(path)}] = Injected{times, partialBytes, code};
}

void FakeFileSystem::setRemoteDrive(const std::string& root) {
  std::lock_guard lock(mutex_);
  remoteDrives_.insert(upperCase(root));
}

std::optional<bool> FakeFileSystem::restricted(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(normalise(path));
  if (found == files_.end()) return std::nullopt;
  return found->second->restricted;
}

std::vector<FsCall> FakeFileSystem::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeFileSystem::callTexts(const std::set<FsOp>& ops) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const FsCall& call : calls_) {
    if (ops.count(call.op)) texts.push_back(call.text());
  }
  return texts;
}

void FakeFileSystem::setBeforeCall(std::function<void(const FsCall&)> hook) {
  std::lock_guard lock(mutex_);
  beforeCallHook_ = std::move(hook);
}

bool FakeFileSystem::waitForCalls(FsOp op, std::size_t count, std::chrono::seconds limit) const {
  std::unique_lock lock(mutex_);
  return callRecorded_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(
               std::count_if(calls_.begin(), calls_.end(), [&](const FsCall& call) { return call.op == op; })) >= count;
  });
}

std::optional<FakeFileSystem::Injected> FakeFileSystem::injected(FsOp op, const std::string& path) {
  const auto found = failures_.find({op, path});
  if (found == failures_.end() || found->second.times == 0) return std::nullopt;
  const Injected due = found->second;
  if (found->second.times > 0) --found->second.times;
  return due;
}

void FakeFileSystem::beforeCall(const FsCall& call) {
  std::function<void(const FsCall&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = beforeCallHook_;
  }
  if (hook) hook(call);
}

void FakeFileSystem::record(FsCall call) {
  calls_.push_back(std::move(call));
  callRecorded_.notify_all();
}

std::unique_lock<std::mutex> FakeFileSystem::enter(const FsCall& call) {
  beforeCall(call);
  std::unique_lock lock(mutex_);
  record(call);
  return lock;
}

std::string FakeFileSystem::pathOf(platform::FileHandle::Native file) const {
  std::lock_guard lock(mutex_);
  const auto found = handles_.find(file);
  return found != handles_.end() ? found->second.path : std::string();
}

platform::FileResult<void> FakeFileSystem::makeDirectories(const std::string& path) {
  std::vector<std::string> missing;
  for (std::string directory = path; !isRoot(directory); directory = parentOf(directory)) {
    while (directory.size() > 1 && isSeparator(directory.back())) directory.pop_back();
    if (files_.count(directory)) return error("not a directory", directory);
    missing.push_back(directory);
  }
  directories_.insert(missing.begin(), missing.end());
  return {};
}

platform::FileResult<platform::FileStatus> FakeFileSystem::queryFile(const std::string& rawPath) {
  const std::string path = normalise(rawPath);
  const auto lock = enter({FsOp::query, path, ""});
  if (const std::optional<Injected> due = injected(FsOp::query, path)) return failed("query failed", path, *due);
  if (const auto found = files_.find(path); found != files_.end()) {
    return platform::FileStatus{true, static_cast<std::int64_t>(found->second->contents.size()),
                                found->second->permission};
  }
  if (directoryExists(path)) return platform::FileStatus{true, 0, 0755};
  return platform::FileStatus{};
}

platform::FileResult<platform::FileHandle> FakeFileSystem::openForAppend(const std::string& rawPath) {
  const std::string path = normalise(rawPath);
  const auto lock = enter({FsOp::openForAppend, path, ""});
  if (const std::optional<Injected> due = injected(FsOp::openForAppend, path)) return failed("open failed", path, *due);
  const auto found = files_.find(path);
  if (found == files_.end()) return error("no such file", path);
  if (!(found->second->permission & 0200)) return error("access denied", path);
  ++found->second->openCount;
  const platform::FileHandle::Native handle = nextHandle_++;
  handles_[handle] = Handle{found->second, path};
  return platform::FileHandle(*this, handle);
}

platform::FileResult<platform::FileHandle> FakeFileSystem::createForAppend(const std::string& rawPath,
                                                                           std::uint32_t permission,
                                                                           platform::FileAccess access) {
  const std::string path = normalise(rawPath);
  const auto lock = enter({FsOp::create, path, octal(permission)});
  if (const std::optional<Injected> due = injected(FsOp::create, path)) return failed("create failed", path, *due);
  if (!directoryExists(parentOf(path))) return error("no such directory", path);
  if (directoryExists(path)) return error("is a directory", path);
  std::shared_ptr<Node>& node = files_[path];
  if (node) {
    // Opened as it is, never truncated; it keeps its permission.
    if (!(node->permission & 0200)) return error("access denied", path);
  } else {
    node = std::make_shared<Node>();
    node->permission = permission & 0777;
    node->restricted = access == platform::FileAccess::restricted;
  }
  ++node->openCount;
  const platform::FileHandle::Native handle = nextHandle_++;
  handles_[handle] = Handle{node, path};
  return platform::FileHandle(*this, handle);
}

platform::FileResult<void> FakeFileSystem::restrictAccess(const std::string& rawPath) {
  const std::string path = normalise(rawPath);
  const auto lock = enter({FsOp::restrict, path, ""});
  if (const std::optional<Injected> due = injected(FsOp::restrict, path)) return failed("restrict failed", path, *due);
  if (directoryExists(path)) return {};
  const auto found = files_.find(path);
  if (found == files_.end()) return error("no such file", path);
  found->second->restricted = true;
  return {};
}

bool FakeFileSystem::isRemoteDrive(const std::string& root) {
  const auto lock = enter({FsOp::driveQuery, root, ""});
  return remoteDrives_.count(upperCase(root)) != 0;
}

platform::FileResult<void> FakeFileSystem::createDirectories(const std::string& rawPath, std::uint32_t permission) {
  const std::string path = normalise(rawPath);
  const auto lock = enter({FsOp::createDirectories, path, octal(permission)});
  if (const std::optional<Injected> due = injected(FsOp::createDirectories, path))
    return failed("mkdir failed", path, *due);
  return makeDirectories(path);
}

platform::WriteResult FakeFileSystem::writeFile(const platform::FileHandle& file, std::string_view bytes) {
  const std::string path = pathOf(file.get());
  const auto lock = enter({FsOp::write, path, std::to_string(bytes.size())});
  const auto found = file ? handles_.find(file.get()) : handles_.end();
  if (found == handles_.end()) {
    ++misusedHandles_;
    return {0, error("bad handle", path)};
  }
  if (const std::optional<Injected> failure = injected(FsOp::write, path)) {
    const auto partial = static_cast<std::size_t>(
        std::clamp<std::int64_t>(failure->partialBytes, 0, static_cast<std::int64_t>(bytes.size())));
    found->second.node->contents.append(bytes.substr(0, partial));
    return {static_cast<std::int64_t>(partial), failed("write failed", path, *failure)};
  }
  found->second.node->contents.append(bytes);
  return {static_cast<std::int64_t>(bytes.size()), std::nullopt};
}

platform::FileResult<void> FakeFileSystem::closeFile(platform::FileHandle::Native file) {
  const std::string path = pathOf(file);
  const auto lock = enter({FsOp::close, path, ""});
  const auto found = handles_.find(file);
  if (found == handles_.end()) {
    ++misusedHandles_;
    return error("bad handle", path);
  }
  // The handle is released even when the close reports a failure.
  --found->second.node->openCount;
  handles_.erase(found);
  if (const std::optional<Injected> due = injected(FsOp::close, path)) return failed("close failed", path, *due);
  return {};
}

platform::FileResult<void> FakeFileSystem::renameFile(const std::string& rawFrom, const std::string& rawTo) {
  const std::string from = normalise(rawFrom);
  const std::string to = normalise(rawTo);
  const auto lock = enter({FsOp::rename, from, to});
  if (const std::optional<Injected> due = injected(FsOp::rename, from)) return failed("rename failed", from, *due);
  if (!directoryExists(parentOf(to))) return error("no such directory", to);
  const auto taken = [&] {
    FileError failure = error("already exists", to);
    failure.nameTaken = true;
    return failure;
  };
  // Nothing is replaced.
  if (const auto source = files_.find(from); source != files_.end()) {
    if (files_.count(to) || directoryExists(to)) return taken();
    std::shared_ptr<Node> node = source->second;
    files_.erase(source);
    files_[to] = std::move(node);
    return {};
  }
  if (isRoot(from) || !directoryExists(from)) return error("no such file", from);
  if (files_.count(to) || directoryExists(to)) return taken();
  // A directory moves with everything in it.
  const auto moved = [&](const std::string& path) {
    return path == from || (path.size() > from.size() && path.starts_with(from) && isSeparator(path[from.size()]));
  };
  std::map<std::string, std::shared_ptr<Node>> files;
  for (auto& [path, node] : files_) files[moved(path) ? to + path.substr(from.size()) : path] = std::move(node);
  files_ = std::move(files);
  std::set<std::string> directories;
  for (const std::string& path : directories_) directories.insert(moved(path) ? to + path.substr(from.size()) : path);
  directories_ = std::move(directories);
  return {};
}

platform::FileResult<std::vector<platform::DirectoryEntry>> FakeFileSystem::listDirectory(const std::string& rawPath) {
  const std::string path = normalise(rawPath);
  const auto lock = enter({FsOp::list, path, ""});
  if (const std::optional<Injected> due = injected(FsOp::list, path)) return failed("list failed", path, *due);
  if (!directoryExists(path)) return error("no such directory", path);
  std::string key = path;
  while (key.size() > 1 && isSeparator(key.back())) key.pop_back();
  std::vector<platform::DirectoryEntry> entries;
  for (const auto& [file, node] : files_) {
    if (parentOf(file) == key) entries.push_back({nameOf(file), false});
  }
  for (const std::string& directory : directories_) {
    if (parentOf(directory) == key) entries.push_back({nameOf(directory), true});
  }
  return entries;
}

platform::FileResult<void> FakeFileSystem::removeFile(const std::string& rawPath) {
  const std::string path = normalise(rawPath);
  const auto lock = enter({FsOp::remove, path, ""});
  if (const std::optional<Injected> due = injected(FsOp::remove, path)) return failed("remove failed", path, *due);
  const auto found = files_.find(path);
  if (found == files_.end()) return error("no such file", path);
  files_.erase(found);  // read-only or not, open or not: its handles keep the node
  return {};
}

platform::FileResult<platform::FileHandle> FakeFileSystem::lockFile(const std::string& rawPath, std::uint32_t slot,
                                                                    std::int64_t waitMilliseconds,
                                                                    platform::FileAccess access) {
  const std::string path = normalise(rawPath);
  const FsCall call{FsOp::lock, path, std::to_string(slot) + " " + std::to_string(waitMilliseconds)};
  beforeCall(call);
  std::unique_lock lock(mutex_);
  // Recorded once the lock is had or given up, so that the calls stay in the
  // order they ended.
  if (const std::optional<Injected> due = injected(FsOp::lock, path)) {
    record(call);
    return failed("lock failed", path, *due);
  }
  if (directoryExists(path)) {
    record(call);
    return error("is a directory", path);
  }
  if (!files_.count(path)) {
    if (auto made = makeDirectories(parentOf(path)); !made) {
      record(call);
      return made.error();
    }
    files_[path] = std::make_shared<Node>(Node{"", 0600, 0, access == platform::FileAccess::restricted});
  }
  const std::pair<std::string, std::uint32_t> key{path, slot};
  if (stuckLocks_.count(key)) {
    record(call);
    return error("lock held", path);  // however long the caller would wait
  }
  const auto isFree = [&] {
    return std::none_of(heldLocks_.begin(), heldLocks_.end(), [&](const auto& held) { return held.second == key; });
  };
  bool free = isFree();
  if (!free) {
    ++lockWaiters_[path];
    locksChanged_.notify_all();
    free = locksChanged_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(waitMilliseconds, 0)), isFree);
    --lockWaiters_[path];
  }
  record(call);
  if (!free) return error("lock held", path);
  const platform::FileHandle::Native held = nextLock_++;
  heldLocks_[held] = key;
  return platform::FileHandle(*this, held, platform::FileHandle::Kind::lock);
}

void FakeFileSystem::unlockFile(platform::FileHandle::Native held) {
  FsCall call{FsOp::unlock, "", ""};
  {
    std::lock_guard lock(mutex_);
    if (const auto found = heldLocks_.find(held); found != heldLocks_.end()) {
      call.path = found->second.first;
      call.detail = std::to_string(found->second.second);
    }
  }
  const auto lock = enter(call);
  const auto found = heldLocks_.find(held);
  if (found == heldLocks_.end()) {
    ++misusedHandles_;
    return;
  }
  heldLocks_.erase(found);
  locksChanged_.notify_all();
}

void FakeFileSystem::holdLockForever(const std::string& path, std::uint32_t slot, bool held) {
  std::lock_guard lock(mutex_);
  if (held) {
    stuckLocks_.insert({normalise(path), slot});
  } else {
    stuckLocks_.erase({normalise(path), slot});
  }
}

bool FakeFileSystem::waitForLockWaiters(const std::string& rawPath, std::size_t count,
                                        std::chrono::seconds limit) const {
  const std::string path = normalise(rawPath);
  std::unique_lock lock(mutex_);
  return locksChanged_.wait_for(lock, limit, [&] {
    const auto found = lockWaiters_.find(path);
    return found != lockWaiters_.end() && found->second >= count;
  });
}

}  // namespace fakes
