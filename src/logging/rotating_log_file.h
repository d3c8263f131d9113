// The log file behind the file sink: appends each record whole, moves the
// file aside under a time-stamped backup name before a record would take it
// past its maximum size, and prunes old backups in a background task.
//
// Other processes may write the same log at once (a scheduled run and one
// started by hand). Every write goes to the end of the file, nothing
// truncates or replaces it, and two locks on a file beside the log order the
// writers: the log's lock, held for a whole write with its first open or
// rotation, so that one process at a time judges the log and moves it
// aside, and the append lock, held around each append alone. A rotation
// looks at the file first: when another process has already moved the log
// aside, the record goes to the new log. A process whose log another one
// moves aside goes on writing into the backup until its own count of the
// bytes says the file is full.
//
// A writer that could not have the log's lock in time (its holder has
// stopped, or is no writer of this log) never moves the log aside: it
// appends, under the append lock, and the log may pass its maximum by such
// records. It waits for the log's lock once at most; its later records only
// try it, and the first that has it moves the log aside. So does a writer
// whose move fails (another program holds the log open without delete
// sharing): it appends, and its next record tries the move again.
//
// Where the log can take no record at all (another program holds it with no
// write sharing, it is read-only and may not be moved aside, or another
// process's byte-range lock refuses the append), the writer's records go to
// a new file under the next free backup name instead, and no retention pass
// is asked for after it: the records are kept, and no backup goes for them.
//
// On a folder of this machine, every file the writer makes (the log, the
// lock file, that file of its own) may be opened only by the local system
// account, Administrators and the account that made it, and the writer that
// holds the log's lock gives a log it finds with other security the same;
// when it may not, the writer says so once (takeWarning). On a share (a UNC
// path, or a drive that the system calls remote) the files have the
// share's security, which its administrator sets: the machines that write
// there arrive as their own accounts, which a DACL of this machine's
// accounts would shut out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clock.h"
#include "platform/file_system.h"

namespace logging {

// The parts of the log file's path that backups are named and found by.
struct LogFileNames {
  std::string path;       // e.g. C:\tools\hivetrim.log
  std::string directory;  // C:\tools; "." for a bare file name; "C:" for "C:hivetrim.log"
  std::string baseName;   // hivetrim.log
  std::string stem;       // hivetrim
  std::string extension;  // .log, or "" when the base name has no "."
  // The file the locks are on: beside the log, never the log itself (a lock
  // on the log would follow it into a backup), and never read as a backup,
  // as it does not start with the stem and "-".
  std::string lockFile;   // hivetrim.log.lock
  char separator = '\\';  // the one the path uses, '\' when it has none

  static LogFileNames of(std::string path);

  // `name` in the log file's directory.
  std::string inDirectory(std::string_view name) const;
  // The backup name for a UTC time, without the directory:
  // hivetrim-2024-03-05T14-07-09.123.log.
  std::string backupName(std::int64_t utcMilliseconds) const;
};

class RotatingLogFile final {
 public:
  static constexpr std::int64_t kMaxSize = 10LL * 1'048'576;
  static constexpr std::size_t kBackupsRetained = 1;
  static constexpr std::int64_t kMaxBackupAgeMilliseconds = 14LL * 24 * 60 * 60 * 1000;
  // How long a write waits for another process holding one of the log's
  // locks. Appending or moving the log aside takes milliseconds; a holder
  // that keeps it longer has stopped or is not a writer of this log.
  static constexpr std::int64_t kSharedLockWaitMilliseconds = 10'000;
  // The two locks' slots in the lock file.
  static constexpr std::uint32_t kLogLockSlot = 0;
  static constexpr std::uint32_t kAppendLockSlot = 1;

  // The log's lock of the log at `path`, as a write takes it, held until the
  // handle goes: for a program that stands in for another run.
  static platform::FileResult<platform::FileHandle> lockLog(platform::FileSystem& fileSystem, const std::string& path,
                                                            std::int64_t waitMilliseconds);

  // Who may open the files made beside the log at `path`: restricted on a
  // drive of this machine, inherited on a share.
  static platform::FileAccess accessFor(platform::FileSystem& fileSystem, const std::string& path);

  // Opens and starts nothing: the first record does. `fileSystem` and
  // `clock` must outlive the writer and be safe to use from two threads.
  RotatingLogFile(std::string path, platform::FileSystem& fileSystem, platform::Clock& clock);

  // Stops the retention task once its current pass is over and closes the
  // file. The program never destroys its writer; tests do.
  ~RotatingLogFile();

  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  // Appends the record whole, in one write call, after a rotation if it
  // would take the file past its maximum.
  platform::WriteResult write(std::string_view record);

  // Returns once every retention pass requested so far has run.
  void waitForRetention();

  // What the writes so far found worth a warning record, once: a log it
  // found with other security that it may not restrict. Taken after a write,
  // so that the record is logged outside it.
  std::optional<std::string> takeWarning();

  const LogFileNames& names() const { return names_; }

 private:
  using Outcome = platform::FileResult<void>;

  // These run under writeMutex_ and, when it could be had, the log's lock;
  // without it (`mayMoveAside` false) they never move the log aside.
  Outcome openFirst(std::int64_t recordLength, bool mayMoveAside);
  Outcome rotate(std::int64_t recordLength);
  // Moves the log aside and creates a new one; with `keepIfRoomFor`, a log
  // that has room for that many more bytes is appended to instead, and so
  // is any log when it may not be moved aside, or when the move fails. True
  // when it moved the log aside.
  platform::FileResult<bool> startNewFile(std::optional<std::int64_t> keepIfRoomFor, bool mayMoveAside);
  // Moves the log to a free backup name, the clock's or the next free
  // millisecond after it; keeps the name spared.
  Outcome moveAside();
  // Opens a new file under the next free backup name as the open file,
  // which no pass of this writer counts as a backup; asks for no pass.
  Outcome startFallbackFile();
  // Gives the log found at a first open the restricted security where the
  // folder is local, or keeps the warning that it may not.
  void restrictFoundLog();
  platform::FileAccess access();
  // One of the locks of the lock file, held until the handle goes (an empty
  // one when it could not be had), waiting only while `waitSpent` is false,
  // which a wait in vain sets.
  platform::FileHandle takeLock(std::uint32_t slot, bool& waitSpent);

  void signalRetention();
  void runRetention();
  void prune();
  void swapSparedBackup(std::string& name);
  void setFallbackFile(std::string name);

  const LogFileNames names_;
  platform::FileSystem& fileSystem_;
  platform::Clock& clock_;

  std::mutex writeMutex_;                       // held for the whole of each write
  platform::FileHandle file_;                   // the open file, or an empty handle
  std::int64_t size_ = 0;                       // bytes in the open file, as far as this writer knows
  std::optional<platform::FileAccess> access_;  // found at the first open
  bool securityWarned_ = false;
  std::optional<std::string> warning_;  // until taken
  // Set once a wait for that lock has run out: the holder has stopped.
  bool logLockWaitSpent_ = false;
  bool appendLockWaitSpent_ = false;

  // The retention task and its one-place signal queue. The task takes only
  // this lock, and only between passes, so it never holds up a writer.
  std::mutex retentionMutex_;
  std::condition_variable retentionChanged_;
  bool passPending_ = false;
  bool passRunning_ = false;
  bool stopping_ = false;
  std::string sparedBackup_;   // the name of the last backup this writer made, which no pass removes
  std::string fallbackFile_;   // the name of the open file when it is one of startFallbackFile's
  std::thread retentionTask_;  // started by the first signal
};

}  // namespace logging
