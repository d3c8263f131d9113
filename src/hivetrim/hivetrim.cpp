#include "hivetrim/hivetrim.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace hivetrim {
namespace {

using logging::Level;
using platform::NameListing;
using platform::Registry;
using platform::RegKey;
using platform::RegKeyInfo;
using platform::ValueName;

using NameList = std::vector<ValueName>;

// The fatal messages of a failed query and of a failed listing. Kept on
// purpose: "readd" is part of the tool's published texts, and stays as it is.
constexpr std::string_view kPropertiesUnreadable = "Notifications key's properties can't be readd: %v";
constexpr std::string_view kValuesUnreadable = "Notifications keys can't be readd: %v";

// How often a pass must find the same names past the prefix, after every
// deletion worker given those names has finished, before the trim is
// declared stuck. More than one, so that a deletion that fails once is tried
// again.
constexpr int kStallConfirmations = 3;

// The deletion workers of one pass that have not finished yet.
struct PassWorkers {
  std::atomic<std::int64_t> running{0};
};

// Notices a trim that can make no more progress: values past the prefix that
// can never be deleted (their deletion keeps failing, or their names cannot
// be passed back to the registry).
class StallWatch {
 public:
  // To be read just before a listing starts.
  bool referenceWorkersFinished() const { return !referenceWorkers_ || referenceWorkers_->running.load() == 0; }

  // Called for every pass that listed a full window, with the names it
  // found past the prefix. `finishedBefore` is what
  // referenceWorkersFinished() said before that pass's listing.
  bool stalled(const std::shared_ptr<const NameList>& names, const std::shared_ptr<PassWorkers>& workers,
               bool finishedBefore) {
    if (!reference_ || *reference_ != *names) {
      reference_ = names;
      referenceWorkers_ = workers;
      confirmations_ = 0;
      return false;
    }
    if (finishedBefore) {
      ++confirmations_;
      referenceWorkers_ = workers;
    }
    return confirmations_ >= kStallConfirmations;
  }

 private:
  std::shared_ptr<const NameList> reference_;
  std::shared_ptr<PassWorkers> referenceWorkers_;
  int confirmations_ = 0;
};

// Names whose deletion failed for a reason other than their absence, shared
// by the deletion workers of one trim.
class RefusedNames {
 public:
  // Notes a refusal; true when the name had been refused before.
  bool refusedAgain(const std::string& name) {
    std::lock_guard lock(mutex_);
    return !names_.insert(name).second;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> names_;
};

// The deletion worker's body: deletes its chunk's names in order and stops at
// the first failure, except that a name refused before no longer stops it: a
// value that can never be deleted must not keep the values after it in every
// chunk it heads.
// Kept on purpose: delValues, cut short, is the tool's published name.
void delValues(logging::BaseLogger& baseLogger, Registry& registry, const RegKey& key, std::span<const ValueName> chunk,
               RefusedNames& refused) {
  for (const ValueName& name : chunk) {
    // A name cut at a NUL unit would reach a different value, or none.
    if (!name.whole) continue;
    if (const platform::RegResult<void> deleted = registry.deleteRegValue(key, name.text); !deleted) {
      baseLogger.logAt(Level::debug, "Notifications value can't be deleted: %v", deleted.error());
      // Absence means another deletion worker got there first: the rest of
      // the chunk waits for a later pass, as with any first failure.
      if (deleted.error().code == platform::kErrorFileNotFound || !refused.refusedAgain(name.text)) return;
    }
  }
}

// One trim of an open key, from its first pass to the last deletion worker's
// end: the window, the progress count and everything the passes and the
// workers share. The key must stay open for as long as the run exists.
class TrimRun {
 public:
  TrimRun(logging::Logger& runLogger, const TrimSettings& settings, Registry& registry, TaskRunner& runner,
          const RegKey& key, std::uint32_t countBefore)
      : runLogger_(runLogger),
        registry_(registry),
        runner_(runner),
        key_(key),
        skip_(settings.countValuesToSkipKey),
        chunkSize_(settings.countValuesInChunks),
        countBefore_(countBefore),
        window_(settings.countValuesToRead) {}

  // The drain. Deletion workers borrow the key, so every one of them has
  // finished before it is closed, also when a fatal record unwinds the run
  // in tests.
  ~TrimRun() { workers_.waitForAll(); }

  TrimRun(const TrimRun&) = delete;
  TrimRun& operator=(const TrimRun&) = delete;

  // Lists the window and hands the names past the prefix out in chunks, or
  // shrinks the window when the key cannot fill it. False once the trim is
  // done.
  bool pass() {
    const bool referenceFinished = stallWatch_.referenceWorkersFinished();
    // The listing starts past the prefix: the names before it are never
    // dispatched, so reading them would only cost a call each.
    NameListing listing = registry_.listValueNames(key_, window_, skip_);
    if (listing.end == NameListing::End::osError) {
      runLogger_.logFatal(kValuesUnreadable, listing.error);
    }
    if (listing.end == NameListing::End::endOfList) {
      --window_;
      return window_ > skip_;
    }
    const auto names = std::make_shared<const NameList>(std::move(listing.names));
    if (names->empty()) return false;  // the key holds no more than the prefix
    const auto remaining = static_cast<std::int64_t>(names->size());

    passWorkers_ = std::make_shared<PassWorkers>();
    if (stallWatch_.stalled(names, passWorkers_, referenceFinished)) {
      const std::int64_t stuck = valuesLeftPastThePrefix(remaining);
      if (stuck == 1) runLogger_.logFatal("Notifications key can't be trimmed: %d value can't be deleted", stuck);
      runLogger_.logFatal("Notifications key can't be trimmed: %d values can't be deleted", stuck);
    }
    dispatch(names);
    return true;
  }

 private:
  // The values past the prefix that the trim could not delete, counted from
  // the key: a listing sees at most window - skip of them. Never fewer than
  // `listed`, the ones just seen, also when the query fails.
  std::int64_t valuesLeftPastThePrefix(std::int64_t listed) {
    const platform::RegResult<RegKeyInfo> info = registry_.queryRegKeyInfo(key_);
    if (!info) return listed;
    return std::max(static_cast<std::int64_t>(info->numValues) - skip_, listed);
  }

  // Starts a deletion worker for each chunk of the names past the prefix, in
  // list order, without waiting for any.
  void dispatch(const std::shared_ptr<const NameList>& names) {
    const auto count = static_cast<std::int64_t>(names->size());
    for (std::int64_t offset = 0; offset < count; offset += chunkSize_) {
      const auto first = static_cast<std::size_t>(offset);
      const auto last = static_cast<std::size_t>(std::min(offset + chunkSize_, count));
      workers_.started();
      passWorkers_->running.fetch_add(1);
      const auto finished = [this, passWorkers = passWorkers_] {
        passWorkers->running.fetch_sub(1);
        workers_.finished();
      };
      try {
        runner_.submit([this, names, first, last, finished] {
          try {
            delValues(runLogger_.base(), registry_, key_,
                      std::span<const ValueName>(names->data() + first, last - first), refused_);
          } catch (...) {
            // Out of memory, or whatever else ends the worker early, ends it
            // like a failed deletion: a later pass lists what is left of its
            // chunk.
          }
          finished();
        });
      } catch (...) {
        finished();  // never queued, so the drain must not wait for it
        throw;
      }
      handled_ += static_cast<std::uint32_t>(last - first);
      runLogger_.logAt(Level::debug, "%d values of %d handled", handled_, countBefore_);
    }
  }

  logging::Logger& runLogger_;
  Registry& registry_;
  TaskRunner& runner_;
  const RegKey& key_;
  const std::int64_t skip_;
  const std::int64_t chunkSize_;
  const std::uint32_t countBefore_;
  std::int64_t window_;
  std::uint32_t handled_ = 0;                 // modulo 2^32, like the count it is shown against
  TaskTally workers_;                         // the worker tally
  std::shared_ptr<PassWorkers> passWorkers_;  // the workers of the latest full-window pass
  StallWatch stallWatch_;
  RefusedNames refused_;
};

}  // namespace

std::int64_t GetKeys(logging::Logger& runLogger, Registry& registry) {
  const auto key = registry.openRegKey(platform::RegRoot::localMachine, kNotificationsKeyPath, platform::kKeyRead);
  if (!key) runLogger.logFatal("Notifications key can't be opened: %v", key.error());
  const auto info = registry.queryRegKeyInfo(key.value());
  if (!info) runLogger.logFatal(kPropertiesUnreadable, info.error());
  runLogger.logAt(Level::info, "Notifications key count: %d", info->numValues);
  return info->numValues;  // the key closes itself on the way out
}

std::int64_t ClearValues(logging::Logger& runLogger, const TrimSettings& settings, Registry& registry,
                         TaskRunner& runner) {
  runLogger.logAt(Level::debug, "number of values to read in one iteration: %d", settings.countValuesToRead);
  runLogger.logAt(Level::debug, "number of values to skip deletion: %d", settings.countValuesToSkipKey);
  runLogger.logAt(Level::debug, "number of values to delete in one chunk: %d", settings.countValuesInChunks);

  const auto opened =
      registry.openRegKey(platform::RegRoot::localMachine, kNotificationsKeyPath, platform::kKeyAllAccess);
  if (!opened) runLogger.logFatal("Notifications key can't be opened: %v", opened.error());
  const RegKey& key = opened.value();
  const auto info = registry.queryRegKeyInfo(key);
  if (!info) runLogger.logFatal(kPropertiesUnreadable, info.error());
  const std::uint32_t countBefore = info->numValues;
  runLogger.logAt(Level::info, "Notifications key count before cleaning: %d", countBefore);

  // Made after the key, so it goes first: its end waits for every deletion
  // worker it started, and the workers borrow the key, which then closes.
  // The same order holds when a fatal record unwinds the stack in tests.
  TrimRun trim(runLogger, settings, registry, runner, key, countBefore);
  while (trim.pass()) {
  }
  return countBefore;
}

}  // namespace hivetrim
