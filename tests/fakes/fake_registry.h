// An in-memory Notifications key behind the registry API, for tests.
//
// Values keep the order in which they were added, and deleting some keeps
// the order of the rest, as on Windows. Positional enumeration and deletion
// take O(log n) (a Fenwick tree over insertion slots), so keys of a million
// values are cheap. Thread-safe. Counts every call by kind and can make any
// call fail, by kind or by its number among all calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry_api.h"

namespace fakes {

// Message texts for the codes the tests meet; others get a generic text.
class FakeSystemMessages final : public platform::SystemMessages {
 public:
  std::string messageFor(std::uint32_t code) const override;
};

struct RegistryCallCounts {
  std::uint64_t open = 0;
  std::uint64_t query = 0;
  std::uint64_t enumerate = 0;       // every RegEnumValueW, repeats after ERROR_MORE_DATA included
  std::uint64_t moreData = 0;        // enumerations that answered ERROR_MORE_DATA
  std::uint64_t noMoreItems = 0;     // enumerations past the last value
  std::uint64_t deletion = 0;        // every RegDeleteValueW
  std::uint64_t failedDeletion = 0;  // those that returned an error
  std::uint64_t close = 0;
  std::uint64_t useOfClosedHandle = 0;
  std::uint64_t deletionInKeptPrefix = 0;  // see watchKeptPrefix
};

enum class RegistryCall { open, query, enumerate, deletion, close };

// "open", "query", "enumerate", "deletion" or "close"; also how tests print it.
const char* nameOf(RegistryCall kind);
void PrintTo(RegistryCall kind, std::ostream* out);

// The call that failCallNumber made fail.
struct FailedCall {
  RegistryCall kind;
  // Its place among the calls of its kind on its key, 1 for the first (for
  // an open, among all opens).
  std::uint64_t ordinalOnKey = 0;
};

class FakeRegistry final : public platform::RegistryApi {
 public:
  // How often an injected failure happens before the call works again.
  static constexpr int kAlways = -1;

  FakeRegistry();

  // --- Contents ---
  void addValue(std::u16string name);  // appended at the end of the order
  // Adds `count` values named like the real key's (16 hexadecimal digits).
  void addNumberedValues(std::size_t count, std::uint64_t firstNumber = 0);
  bool removeValue(const std::u16string& name);
  std::vector<std::u16string> names() const;  // in enumeration order
  std::size_t size() const;
  void setKeyExists(bool exists);

  // --- Failure injection ---
  void failOpen(std::uint32_t code, std::uint32_t accessMask = 0, int times = kAlways);  // mask 0: any access
  void failQuery(std::uint32_t code, int times = kAlways, int afterCalls = 0);
  void failEnumerationAt(std::uint32_t index, std::uint32_t code, int times = kAlways);
  void failDeletionOf(const std::u16string& name, std::uint32_t code, int times = kAlways);
  // Queries report at most this as the longest name, as if a longer name
  // appeared between a query and the enumeration.
  void understateLongestName(std::uint32_t reported);
  // The `number`-th API call from now on, of whatever kind, fails with
  // `code`; 1 is the next call. A failed close still releases its handle, as
  // its caller can do nothing more with it.
  void failCallNumber(std::uint64_t number, std::uint32_t code);
  // The call failCallNumber made fail, once it has come.
  std::optional<FailedCall> failedCall() const;
  std::uint64_t totalCalls() const;

  // From now on, counts in deletionInKeptPrefix every deletion of a value
  // that stands among the first `count` values at the moment it is deleted.
  void watchKeptPrefix(std::size_t count);

  // Runs on the calling thread at the start of every API call, with the
  // call's kind and without the registry's lock held: lets a test play
  // another program writing the key, or choose a call to fail.
  void setBeforeCall(std::function<void(RegistryCall)> hook);

  // Every call takes at least this long, like a real registry.
  void setCallLatency(std::chrono::nanoseconds latency);

  RegistryCallCounts counts() const;
  std::size_t openHandles() const;

  // --- RegistryApi ---
  std::uint32_t openKey(platform::RegRoot root, const char16_t* path, std::uint32_t access,
                        platform::RegHandle* key) override;
  std::uint32_t queryInfoKey(platform::RegHandle key, std::uint32_t* numValues,
                             std::uint32_t* longestValueName) override;
  std::uint32_t enumValue(platform::RegHandle key, std::uint32_t index, char16_t* name,
                          std::uint32_t* nameLength) override;
  std::uint32_t deleteValue(platform::RegHandle key, const char16_t* name) override;
  std::uint32_t closeKey(platform::RegHandle key) override;
  const platform::SystemMessages& messages() const override { return messages_; }

 private:
  struct Injected {
    std::uint32_t code = 0;
    int times = 0;  // kAlways, or how many more failures
  };
  struct Slot {
    std::u16string name;
    bool alive = false;
  };

  void beforeCall(RegistryCall kind);
  static bool take(Injected& failure);
  std::uint32_t checkHandle(platform::RegHandle key, bool needsWrite);
  // Counts the call; true when it is the one failCallNumber chose.
  bool countCall(RegistryCall kind, platform::RegHandle key);

  // Fenwick tree over slots: prefix counts of live values.
  void fenwickAdd(std::size_t slot, int delta);
  std::size_t slotAt(std::size_t position) const;  // position-th live slot
  std::size_t positionOf(std::size_t slot) const;  // live slots before it
  void growSlots();
  void appendLocked(std::u16string name);
  void eraseSlotLocked(std::size_t slot);

  FakeSystemMessages messages_;
  std::function<void(RegistryCall)> beforeCallHook_;
  std::chrono::nanoseconds latency_{0};

  mutable std::mutex mutex_;
  bool keyExists_ = true;
  std::deque<Slot> slots_;    // a deque, so the names the index views never move
  std::vector<int> fenwick_;  // 1-based, size capacity + 1
  std::size_t capacity_ = 0;
  std::size_t liveCount_ = 0;
  std::unordered_map<std::u16string_view, std::size_t> slotByName_;
  std::map<std::size_t, std::size_t> lengthCounts_;  // name length -> values with it
  std::optional<std::uint32_t> reportedLongest_;

  std::map<std::uint32_t, Injected> openFailures_;  // by access mask, 0 for any
  Injected queryFailure_;
  int queryFailureAfter_ = 0;
  std::map<std::uint32_t, Injected> enumerationFailures_;
  std::map<std::u16string, Injected, std::less<>> deletionFailures_;
  std::uint64_t totalCalls_ = 0;
  std::optional<std::uint64_t> failingCallNumber_;
  std::uint32_t failingCallCode_ = 0;
  std::optional<FailedCall> failedCall_;
  std::map<std::pair<platform::RegHandle, RegistryCall>, std::uint64_t> callsOnKey_;
  std::optional<std::size_t> keptPrefix_;

  platform::RegHandle nextHandle_ = 0x1000;
  std::map<platform::RegHandle, bool> handles_;  // open handle -> opened for writing
  std::set<platform::RegHandle> closedHandles_;
  RegistryCallCounts counts_;
};

}  // namespace fakes
