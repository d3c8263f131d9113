#include "logging/rotating_log_file.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "logging/backup_stamp.h"
#include "text/format.h"
#include "text/windows_path.h"

namespace logging {
namespace {

constexpr std::uint32_t kNewFilePermission = 0600;
constexpr std::uint32_t kDirectoryPermission = 0755;
constexpr std::string_view kCompressedExtension = ".gz";

// How many later milliseconds a rotation tries when its backup name is
// taken (by a backup made in the same millisecond, where the clock moves in
// steps, by hand, or by a clock set back).
constexpr int kBackupNameTries = 1000;

platform::FileResult<void> withoutValue(const platform::FileResult<bool>& result) {
  if (!result) return result.error();
  return {};
}

// A write that another process's byte-range lock refused whole: LockFileEx
// needs only a handle that reads, and an exclusive lock over the log's end
// lets no append through for as long as it is held.
bool refusedByARangeLock(const platform::WriteResult& result) {
  return result.written == 0 && result.error && result.error->cause &&
         result.error->cause->code == platform::kErrorLockViolation;
}

struct Backup {
  std::string name;
  std::int64_t stamp;
};

// The time in a name made of `prefix`, a stamp and `suffix`.
std::optional<std::int64_t> stampBetween(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  return parseBackupStamp(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// The backups among `entries`, newest first. Anything else is left alone.
std::vector<Backup> findBackups(const std::vector<platform::DirectoryEntry>& entries, const LogFileNames& names) {
  const std::string prefix = names.stem + "-";
  const std::string compressedSuffix = names.extension + std::string(kCompressedExtension);
  std::vector<Backup> backups;
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.isDirectory || entry.name == names.baseName) continue;
    std::optional<std::int64_t> stamp = stampBetween(entry.name, prefix, names.extension);
    if (!stamp) stamp = stampBetween(entry.name, prefix, compressedSuffix);
    if (stamp) backups.push_back({entry.name, *stamp});
  }
  std::stable_sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.stamp > b.stamp; });
  return backups;
}

// What a pass removes, in order: the backups beyond the retained count, then
// the remaining ones that are too old, each group newest first. A backup and
// its compressed twin count as one.
std::vector<std::string> backupsToRemove(const std::vector<Backup>& backups, std::int64_t nowMilliseconds) {
  std::vector<std::string> removals;
  std::vector<const Backup*> survivors;
  if (backups.size() > RotatingLogFile::kBackupsRetained) {
    std::set<std::string_view> keys;
    for (const Backup& backup : backups) {
      std::string_view key = backup.name;
      if (key.ends_with(kCompressedExtension)) key.remove_suffix(kCompressedExtension.size());
      keys.insert(key);
      if (keys.size() > RotatingLogFile::kBackupsRetained) {
        removals.push_back(backup.name);
      } else {
        survivors.push_back(&backup);
      }
    }
  } else {
    for (const Backup& backup : backups) survivors.push_back(&backup);
  }
  const std::int64_t cutoff = nowMilliseconds - RotatingLogFile::kMaxBackupAgeMilliseconds;
  for (const Backup* backup : survivors) {
    if (backup->stamp < cutoff) removals.push_back(backup->name);
  }
  return removals;
}

}  // namespace

LogFileNames LogFileNames::of(std::string path) {
  LogFileNames names;
  const std::size_t nameStart = text::windowsNameStart(path);
  names.baseName = path.substr(nameStart);
  names.directory = text::windowsDirectoryAsWritten(path);
  if (nameStart > 0 && text::isWindowsSeparator(path[nameStart - 1])) names.separator = path[nameStart - 1];
  const std::size_t dot = names.baseName.rfind('.');
  names.stem = names.baseName.substr(0, dot);
  if (dot != std::string::npos) names.extension = names.baseName.substr(dot);
  names.lockFile = path + ".lock";
  names.path = std::move(path);
  return names;
}

std::string LogFileNames::inDirectory(std::string_view name) const {
  return text::joinWindowsPathAsWritten(directory, name, separator);
}

std::string LogFileNames::backupName(std::int64_t utcMilliseconds) const {
  return stem + "-" + formatBackupStamp(utcMilliseconds) + extension;
}

RotatingLogFile::RotatingLogFile(std::string path, platform::FileSystem& fileSystem, platform::Clock& clock)
    : names_(LogFileNames::of(std::move(path))), fileSystem_(fileSystem), clock_(clock) {}

RotatingLogFile::~RotatingLogFile() {
  {
    std::lock_guard lock(retentionMutex_);
    stopping_ = true;
  }
  retentionChanged_.notify_all();
  if (retentionTask_.joinable()) retentionTask_.join();
  std::lock_guard lock(writeMutex_);
  file_.reset();  // quietly: nobody is left to tell
}

platform::FileAccess RotatingLogFile::accessFor(platform::FileSystem& fileSystem, const std::string& path) {
  const text::WindowsVolume volume = text::windowsVolumeOf(path);
  if (volume.share || fileSystem.isRemoteDrive(volume.root)) return platform::FileAccess::inherited;
  return platform::FileAccess::restricted;
}

platform::FileResult<platform::FileHandle> RotatingLogFile::lockLog(platform::FileSystem& fileSystem,
                                                                    const std::string& path,
                                                                    std::int64_t waitMilliseconds) {
  return fileSystem.lockFile(LogFileNames::of(path).lockFile, kLogLockSlot, waitMilliseconds,
                             accessFor(fileSystem, path));
}

platform::FileAccess RotatingLogFile::access() {
  if (!access_) access_ = accessFor(fileSystem_, names_.path);
  return *access_;
}

std::optional<std::string> RotatingLogFile::takeWarning() {
  std::lock_guard lock(writeMutex_);
  return std::exchange(warning_, std::nullopt);
}

platform::FileHandle RotatingLogFile::takeLock(std::uint32_t slot, bool& waitSpent) {
  const std::int64_t wait = waitSpent ? 0 : kSharedLockWaitMilliseconds;
  platform::FileResult<platform::FileHandle> taken = fileSystem_.lockFile(names_.lockFile, slot, wait, access());
  if (!taken) {
    waitSpent = true;
    return {};
  }
  return std::move(taken).value();
}

platform::WriteResult RotatingLogFile::write(std::string_view record) {
  std::lock_guard lock(writeMutex_);
  // Checked before anything else: a refused record opens nothing.
  if (record.size() > static_cast<std::uint64_t>(kMaxSize)) {
    return {0, platform::FileError{"log record of " + std::to_string(record.size()) +
                                   " bytes is longer than the maximum of " + std::to_string(kMaxSize)}};
  }
  const auto length = static_cast<std::int64_t>(record.size());
  // One process at a time judges the log and moves it aside. Without the
  // lock the record is only appended: two writers that both moved the log
  // aside at once could each take the other's new log for their own.
  const platform::FileHandle logLock = takeLock(kLogLockSlot, logLockWaitSpent_);
  if (!file_) {
    // Judges the log for this record: a log it could not move aside is not
    // tried again before the next record.
    if (const Outcome opened = openFirst(length, static_cast<bool>(logLock)); !opened) return {0, opened.error()};
  } else if (size_ + length > kMaxSize && logLock) {
    // A running file may reach the maximum exactly.
    if (const Outcome rotated = rotate(length); !rotated) return {0, rotated.error()};
  }
  // One append at a time, whoever holds the log's lock: Windows appends
  // whole records for local files, but not every file system that may hold
  // the log does (Wine's appends from two processes can land on the same
  // bytes).
  const platform::FileHandle appendLock = takeLock(kAppendLockSlot, appendLockWaitSpent_);
  platform::WriteResult result = fileSystem_.writeFile(file_, record);
  if (refusedByARangeLock(result)) {
    // This record and the ones after it go to a file of their own.
    file_.reset();  // quietly: the handle is gone whatever the close says
    setFallbackFile(std::string());
    if (const Outcome started = startFallbackFile(); !started) return {0, started.error()};
    result = fileSystem_.writeFile(file_, record);
  }
  size_ += result.written;
  return result;
}

RotatingLogFile::Outcome RotatingLogFile::openFirst(std::int64_t recordLength, bool mayMoveAside) {
  signalRetention();
  const platform::FileResult<platform::FileStatus> status = fileSystem_.queryFile(names_.path);
  if (!status) return status.error();
  if (!status.value().exists) return withoutValue(startNewFile(recordLength, mayMoveAside));
  // Before anything else, so that a backup made of it keeps it too.
  if (mayMoveAside) restrictFoundLog();
  // Unlike a running file, an existing one already rotates when the record
  // would bring it exactly to the maximum.
  if (status.value().size + recordLength >= kMaxSize && mayMoveAside) return rotate(recordLength);
  platform::FileResult<platform::FileHandle> opened = fileSystem_.openForAppend(names_.path);
  if (!opened) {
    // e.g. a read-only file: moved aside, which only the lock's holder may
    // do; without the lock the records go to a file of their own.
    if (!mayMoveAside) return startFallbackFile();
    return withoutValue(startNewFile(std::nullopt, true));
  }
  file_ = std::move(opened).value();
  size_ = status.value().size;
  return {};
}

RotatingLogFile::Outcome RotatingLogFile::rotate(std::int64_t recordLength) {
  if (file_) {
    // A failed close ends the rotation: the record is lost, and the next one
    // finds the log where it was.
    Outcome closed = file_.close();
    setFallbackFile(std::string());  // a closed one is a backup like any other
    if (!closed) return closed;
  }
  const platform::FileResult<bool> started = startNewFile(recordLength, true);
  if (!started) return started.error();
  // After the rename, so a pass that sees the new backup always follows.
  if (started.value()) signalRetention();
  return {};
}

platform::FileResult<bool> RotatingLogFile::startNewFile(std::optional<std::int64_t> keepIfRoomFor, bool mayMoveAside) {
  if (Outcome made = fileSystem_.createDirectories(names_.directory, kDirectoryPermission); !made) return made.error();
  const platform::FileResult<platform::FileStatus> status = fileSystem_.queryFile(names_.path);
  // Creating the file now could truncate a log that is still there.
  if (!status) return status.error();
  std::uint32_t permission = kNewFilePermission;
  if (status.value().exists) {
    // Another run may have moved the log aside since this writer looked, or
    // made one where there was none: that new log is appended to while the
    // record still fits, as at a first open, instead of being moved aside
    // in its turn.
    if (!mayMoveAside || (keepIfRoomFor && status.value().size + *keepIfRoomFor < kMaxSize)) {
      platform::FileResult<platform::FileHandle> opened = fileSystem_.openForAppend(names_.path);
      if (opened) {
        file_ = std::move(opened).value();
        size_ = status.value().size;
        return false;
      }
      if (!mayMoveAside) {
        if (Outcome started = startFallbackFile(); !started) return started.error();
        return false;
      }
    }
    permission = status.value().permission;
    if (Outcome moved = moveAside(); !moved) {
      // A program that holds the log open without delete sharing (a viewer,
      // a tail tool) makes the move fail. The record goes to the log as it
      // is, past its maximum, and the next one tries the move again, as the
      // log is full by this writer's count. A log that cannot be appended to
      // either (held with no write sharing, a read-only file) leaves the
      // records to a file of their own.
      platform::FileResult<platform::FileHandle> opened = fileSystem_.openForAppend(names_.path);
      if (!opened) {
        if (Outcome started = startFallbackFile(); !started) return started.error();
        return false;
      }
      file_ = std::move(opened).value();
      size_ = status.value().size;
      return false;
    }
  }
  // Never truncates: a log that a writer without the log's lock has just
  // made keeps its records, and this one's follow them.
  platform::FileResult<platform::FileHandle> created = fileSystem_.createForAppend(names_.path, permission, access());
  if (!created) return created.error();
  file_ = std::move(created).value();
  size_ = 0;
  return status.value().exists;
}

RotatingLogFile::Outcome RotatingLogFile::startFallbackFile() {
  const std::int64_t now = clock_.utcNowMilliseconds();
  for (int step = 0; step < kBackupNameTries; ++step) {
    const std::string name = names_.backupName(now + step);
    const std::string path = names_.inDirectory(name);
    const platform::FileResult<platform::FileStatus> status = fileSystem_.queryFile(path);
    if (!status) return status.error();
    if (status.value().exists) continue;
    // Known before it exists, as a spared backup is: a pass that lists it
    // must already know it for this writer's running file.
    setFallbackFile(name);
    // Open-always: one that another run makes meanwhile under this name takes
    // these records after its own.
    platform::FileResult<platform::FileHandle> created =
        fileSystem_.createForAppend(path, kNewFilePermission, access());
    if (!created) {
      setFallbackFile(std::string());
      return created.error();
    }
    file_ = std::move(created).value();
    size_ = 0;
    return {};
  }
  return platform::FileError{"no free backup name for the log's records after " + names_.backupName(now)};
}

void RotatingLogFile::restrictFoundLog() {
  if (access() != platform::FileAccess::restricted) return;
  const Outcome restricted = fileSystem_.restrictAccess(names_.path);
  if (restricted || securityWarned_) return;
  securityWarned_ = true;
  const platform::FileError& error = restricted.error();
  warning_ = text::format("Log file's security can't be set: %s: %v", names_.path,
                          error.cause ? error.cause->text() : error.text);
}

RotatingLogFile::Outcome RotatingLogFile::moveAside() {
  const std::int64_t now = clock_.utcNowMilliseconds();
  Outcome renamed;
  for (int step = 0; step < kBackupNameTries; ++step) {
    const std::string backupName = names_.backupName(now + step);
    // Spared before it exists: a pass that lists the new backup must already
    // know to keep it.
    std::string spared = backupName;
    swapSparedBackup(spared);
    renamed = fileSystem_.renameFile(names_.path, names_.inDirectory(backupName));
    if (renamed) return {};
    swapSparedBackup(spared);  // no new backup: the last one stays spared
    // A rename never replaces: a taken name moves on to the next
    // millisecond, any other failure ends the rotation. The failure says
    // which, as a look at the name now could find it just removed by a pass.
    if (!renamed.error().nameTaken) return renamed;
  }
  return renamed;
}

void RotatingLogFile::signalRetention() {
  std::lock_guard lock(retentionMutex_);
  if (stopping_) return;
  if (!retentionTask_.joinable()) {
    try {
      retentionTask_ = std::thread([this] { runRetention(); });
    } catch (const std::system_error&) {
      return;  // no pass this time; the next signal tries again
    }
  }
  if (passPending_) return;  // that pass starts later and will see what this one would
  passPending_ = true;
  retentionChanged_.notify_all();
}

void RotatingLogFile::waitForRetention() {
  std::unique_lock lock(retentionMutex_);
  retentionChanged_.wait(lock, [this] { return !passRunning_ && (!passPending_ || stopping_); });
}

void RotatingLogFile::runRetention() {
  std::unique_lock lock(retentionMutex_);
  for (;;) {
    retentionChanged_.wait(lock, [this] { return stopping_ || passPending_; });
    if (stopping_) return;
    passPending_ = false;
    passRunning_ = true;
    lock.unlock();
    try {
      prune();
    } catch (...) {
      // Nothing may escape the task; a later pass tries again.
    }
    lock.lock();
    passRunning_ = false;
    retentionChanged_.notify_all();
  }
}

void RotatingLogFile::swapSparedBackup(std::string& name) {
  std::lock_guard lock(retentionMutex_);
  std::swap(sparedBackup_, name);
}

void RotatingLogFile::setFallbackFile(std::string name) {
  std::lock_guard lock(retentionMutex_);
  fallbackFile_ = std::move(name);
}

void RotatingLogFile::prune() {
  const platform::FileResult<std::vector<platform::DirectoryEntry>> entries =
      fileSystem_.listDirectory(names_.directory);
  if (!entries) return;
  std::vector<Backup> backups = findBackups(entries.value(), names_);
  // Read after the listing, so they cover every backup the listing holds.
  std::string spared;
  std::string fallback;
  {
    std::lock_guard lock(retentionMutex_);
    spared = sparedBackup_;
    fallback = fallbackFile_;
  }
  // The file that takes this writer's records in the log's place is no
  // backup to it, as the log is none: counted as the newest backup, it
  // would cost the one before it, whose records are in no other file.
  std::erase_if(backups, [&](const Backup& backup) { return backup.name == fallback; });
  for (const std::string& name : backupsToRemove(backups, clock_.utcNowMilliseconds())) {
    // The backup this writer made last holds the newest records that are not
    // in the log, whatever the stamps of the others say (one from a clock
    // set years ahead would otherwise outrank it at every rotation).
    if (name == spared) continue;
    // A failed removal leaves that backup for a later pass and stops nothing.
    (void)fileSystem_.removeFile(names_.inDirectory(name));
  }
}

}  // namespace logging
