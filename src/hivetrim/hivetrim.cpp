#include "hivetrim/hivetrim.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace hivetrim {
namespace {

using logging::Level;
using platform::NameListing;
using platform::RegHandle;
using platform::Registry;
using platform::RegKeyInfo;
using platform::ValueName;

using NameList = std::vector<ValueName>;

// How often a pass must find the same names past the prefix, after every
// worker given those names has finished, before the trim is declared stuck.
// More than one, so that a deletion that fails once is tried again.
constexpr int kStallConfirmations = 3;

// Workers dispatched by one pass that have not finished yet.
struct PassWorkers {
  std::atomic<std::int64_t> running{0};
};

// Notices a trim that can make no more progress: values past the prefix that
// can never be deleted (their deletion keeps failing, or their names cannot
// be passed back to the registry).
class StallWatch {
 public:
  explicit StallWatch(std::size_t skip) : skip_(skip) {}

  // To be read just before a listing starts.
  bool referenceWorkersFinished() const { return !referenceWorkers_ || referenceWorkers_->running.load() == 0; }

  // Called for every pass that listed a full window. `finishedBefore` is
  // what referenceWorkersFinished() said before that pass's listing.
  bool stalled(const std::shared_ptr<const NameList>& names, const std::shared_ptr<PassWorkers>& workers,
               bool finishedBefore) {
    if (!reference_ || !sameTail(*reference_, *names)) {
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
  bool sameTail(const NameList& a, const NameList& b) const {
    const auto skip = static_cast<NameList::difference_type>(skip_);
    return a.size() == b.size() && std::equal(a.begin() + skip, a.end(), b.begin() + skip);
  }

  const std::size_t skip_;
  std::shared_ptr<const NameList> reference_;
  std::shared_ptr<PassWorkers> referenceWorkers_;
  int confirmations_ = 0;
};

// Names whose deletion failed for a reason other than their absence, shared
// by the workers of one trim.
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

// The worker body: deletes the names in order and stops at the first failure,
// except that a name refused before no longer stops it: a value that can
// never be deleted must not keep the values after it in every chunk it heads.
void delValues(logging::BaseLogger& baseLogger, Registry& registry, RegHandle key, std::span<const ValueName> chunk,
               RefusedNames& refused) {
  for (const ValueName& name : chunk) {
    // A name cut at a NUL unit would reach a different value, or none.
    if (!name.whole) continue;
    if (const platform::RegResult<void> deleted = registry.deleteRegValue(key, name.text); !deleted) {
      baseLogger.logAt(Level::debug, "Notifications value can't be deleted: %v", deleted.error());
      // Absence means another worker got there first: the rest of the chunk
      // waits for a later pass, as with any first failure.
      if (deleted.error().code == platform::kErrorFileNotFound || !refused.refusedAgain(name.text)) return;
    }
  }
}

}  // namespace

std::optional<SettingProblem> trimSettingsProblem(const TrimSettings& settings) {
  if (settings.countValuesInChunks < 1) {
    return SettingProblem{"count-values-in-chunks", settings.countValuesInChunks, "must be at least 1"};
  }
  if (settings.countValuesToSkipKey < 0) {
    return SettingProblem{"count-values-to-skip-key", settings.countValuesToSkipKey, "must not be negative"};
  }
  if (settings.countValuesToRead < settings.countValuesToSkipKey) {
    return SettingProblem{"count-values-to-read", settings.countValuesToRead,
                          "must not be less than count-values-to-skip-key"};
  }
  return std::nullopt;
}

void GetKeys(logging::Logger& runLogger, Registry& registry) {
  const auto key = registry.openRegKey(platform::RegRoot::localMachine, kNotificationsKeyPath, platform::kKeyRead);
  if (!key) runLogger.logFatal("Notifications key can't be opened: %v", key.error());
  const auto info = registry.queryRegKeyInfo(key.value());
  if (!info) runLogger.logFatal("Notifications key's properties can't be readd: %v", info.error());
  runLogger.logAt(Level::info, "Notifications key count: %d", info.value().numValues);
  registry.closeRegKey(key.value());
}

void ClearValues(logging::Logger& runLogger, const TrimSettings& settings, Registry& registry, TaskRunner& runner) {
  const std::int64_t skip = settings.countValuesToSkipKey;
  const std::int64_t chunkSize = settings.countValuesInChunks;
  runLogger.logAt(Level::debug, "number of values to read in one iteration: %d", settings.countValuesToRead);
  runLogger.logAt(Level::debug, "number of values to skip deletion: %d", skip);
  runLogger.logAt(Level::debug, "number of values to delete in one chunk: %d", chunkSize);

  const auto opened =
      registry.openRegKey(platform::RegRoot::localMachine, kNotificationsKeyPath, platform::kKeyAllAccess);
  if (!opened) runLogger.logFatal("Notifications key can't be opened: %v", opened.error());
  const RegHandle key = opened.value();
  const auto info = registry.queryRegKeyInfo(key);
  if (!info) runLogger.logFatal("Notifications key's properties can't be readd: %v", info.error());
  const std::uint32_t countBefore = info.value().numValues;
  runLogger.logAt(Level::info, "Notifications key count before cleaning: %d", countBefore);

  TaskTally workers;
  RefusedNames refused;
  // Workers borrow the handle, so they must all have finished before it is
  // closed, also when a fatal record unwinds this call in tests.
  struct DrainBeforeLeaving {
    TaskTally& workers;
    ~DrainBeforeLeaving() { workers.waitForAll(); }
  } drain{workers};

  logging::BaseLogger& baseLogger = runLogger.base();
  StallWatch stallWatch(static_cast<std::size_t>(skip));
  std::int64_t window = settings.countValuesToRead;
  std::uint32_t handled = 0;
  for (;;) {
    const bool referenceFinished = stallWatch.referenceWorkersFinished();
    NameListing listing = registry.listValueNames(key, window);
    if (listing.end == NameListing::End::osError) {
      runLogger.logFatal("Notifications keys can't be readd: %v", listing.error);
    }
    if (listing.end == NameListing::End::endOfList) {
      --window;
      if (window <= skip) break;
      continue;
    }
    const auto names = std::make_shared<const NameList>(std::move(listing.names));
    const std::int64_t remaining = static_cast<std::int64_t>(names->size()) - skip;
    if (remaining <= 0) break;  // the listing found no more than the prefix

    const auto passWorkers = std::make_shared<PassWorkers>();
    if (stallWatch.stalled(names, passWorkers, referenceFinished)) {
      runLogger.logFatal(remaining == 1 ? "Notifications key can't be trimmed: %d value can't be deleted"
                                        : "Notifications key can't be trimmed: %d values can't be deleted",
                         remaining);
    }
    for (std::int64_t offset = 0; offset < remaining; offset += chunkSize) {
      const auto first = static_cast<std::size_t>(skip + offset);
      const auto last = static_cast<std::size_t>(skip + std::min(offset + chunkSize, remaining));
      workers.started();
      passWorkers->running.fetch_add(1);
      const auto finished = [&workers, passWorkers] {
        passWorkers->running.fetch_sub(1);
        workers.finished();
      };
      try {
        runner.submit([&baseLogger, &registry, &refused, key, names, first, last, finished] {
          try {
            delValues(baseLogger, registry, key, std::span<const ValueName>(names->data() + first, last - first),
                      refused);
          } catch (const std::exception&) {
            // Out of memory ends the chunk like a failed deletion: a later
            // pass lists what is left of it.
          }
          finished();
        });
      } catch (...) {
        finished();  // never queued, so the wait before the close must not count it
        throw;
      }
      handled += static_cast<std::uint32_t>(last - first);
      runLogger.logAt(Level::debug, "%d values of %d handled", handled, countBefore);
    }
  }
  workers.waitForAll();
  registry.closeRegKey(key);
}

}  // namespace hivetrim
