#include "fake_registry.h"

#include <algorithm>
#include <thread>

#include "hivetrim/hivetrim.h"
#include "platform/os_error.h"
#include "platform/registry.h"
#include "test_text.h"
#include "text/utf.h"

namespace fakes {
namespace {

constexpr std::uint32_t kErrorInvalidHandle = 6;

std::u16string notificationsPath() { return *text::wtf8ToUtf16(hivetrim::kNotificationsKeyPath); }

void spinFor(std::chrono::nanoseconds latency) {
  if (latency.count() <= 0) return;
  const auto until = std::chrono::steady_clock::now() + latency;
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

}  // namespace

const char* nameOf(RegistryCall kind) {
  switch (kind) {
    case RegistryCall::open:
      return "open";
    case RegistryCall::query:
      return "query";
    case RegistryCall::enumerate:
      return "enumerate";
    case RegistryCall::deletion:
      return "deletion";
    case RegistryCall::close:
      return "close";
  }
  return "?";
}

void PrintTo(RegistryCall kind, std::ostream* out) { *out << nameOf(kind); }

std::string FakeSystemMessages::messageFor(std::uint32_t code) const {
  switch (code) {
    case platform::kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case platform::kErrorAccessDenied:
      return "Access is denied.";
    case kErrorInvalidHandle:
      return "The handle is invalid.";
    case platform::kErrorInvalidParameter:
      return "The parameter is incorrect.";
    default:
      return "fake system message #" + std::to_string(code);
  }
}

FakeRegistry::FakeRegistry() { growSlots(); }

void FakeRegistry::growSlots() {
  capacity_ = std::max<std::size_t>(capacity_ * 2, 1024);
  fenwick_.assign(capacity_ + 1, 0);
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    if (slots_[slot].alive) fenwickAdd(slot, 1);
  }
}

void FakeRegistry::fenwickAdd(std::size_t slot, int delta) {
  for (std::size_t i = slot + 1; i <= capacity_; i += i & (~i + 1)) fenwick_[i] += delta;
}

std::size_t FakeRegistry::slotAt(std::size_t position) const {
  // Descends the tree to the smallest slot with position + 1 live slots up to it.
  std::size_t index = 0;
  std::size_t remaining = position + 1;
  std::size_t step = 1;
  while (step * 2 <= capacity_) step *= 2;
  for (; step > 0; step /= 2) {
    const std::size_t next = index + step;
    if (next <= capacity_ && static_cast<std::size_t>(fenwick_[next]) < remaining) {
      index = next;
      remaining -= static_cast<std::size_t>(fenwick_[next]);
    }
  }
  return index;  // 0-based slot
}

std::size_t FakeRegistry::positionOf(std::size_t slot) const {
  std::size_t before = 0;
  for (std::size_t i = slot; i > 0; i -= i & (~i + 1)) before += static_cast<std::size_t>(fenwick_[i]);
  return before;
}

void FakeRegistry::appendLocked(std::u16string name) {
  if (slotByName_.count(name)) return;  // a value name exists once
  if (slots_.size() == capacity_) growSlots();
  const std::size_t slot = slots_.size();
  ++lengthCounts_[name.size()];
  slots_.push_back({std::move(name), true});
  fenwickAdd(slot, 1);
  ++liveCount_;
  slotByName_.emplace(slots_.back().name, slot);
}

void FakeRegistry::eraseSlotLocked(std::size_t slot) {
  Slot& entry = slots_[slot];
  entry.alive = false;
  fenwickAdd(slot, -1);
  --liveCount_;
  auto length = lengthCounts_.find(entry.name.size());
  if (--length->second == 0) lengthCounts_.erase(length);
  slotByName_.erase(entry.name);
  entry.name.clear();
  entry.name.shrink_to_fit();
}

void FakeRegistry::addValue(std::u16string name) {
  std::lock_guard lock(mutex_);
  appendLocked(std::move(name));
}

void FakeRegistry::addNumberedValues(std::size_t count, std::uint64_t firstNumber) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < count; ++i) appendLocked(support::numberedName(firstNumber + i));
}

bool FakeRegistry::removeValue(const std::u16string& name) {
  std::lock_guard lock(mutex_);
  const auto found = slotByName_.find(name);
  if (found == slotByName_.end()) return false;
  eraseSlotLocked(found->second);
  return true;
}

std::vector<std::u16string> FakeRegistry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::u16string> result;
  result.reserve(liveCount_);
  for (const Slot& slot : slots_) {
    if (slot.alive) result.push_back(slot.name);
  }
  return result;
}

std::size_t FakeRegistry::size() const {
  std::lock_guard lock(mutex_);
  return liveCount_;
}

void FakeRegistry::setKeyExists(bool exists) {
  std::lock_guard lock(mutex_);
  keyExists_ = exists;
}

void FakeRegistry::failOpen(std::uint32_t code, std::uint32_t accessMask, int times) {
  std::lock_guard lock(mutex_);
  openFailures_[accessMask] = {code, times};
}

void FakeRegistry::failQuery(std::uint32_t code, int times, int afterCalls) {
  std::lock_guard lock(mutex_);
  queryFailure_ = {code, times};
  queryFailureAfter_ = afterCalls;
}

void FakeRegistry::failEnumerationAt(std::uint32_t index, std::uint32_t code, int times) {
  std::lock_guard lock(mutex_);
  enumerationFailures_[index] = {code, times};
}

void FakeRegistry::failDeletionOf(const std::u16string& name, std::uint32_t code, int times) {
  std::lock_guard lock(mutex_);
  deletionFailures_[name] = {code, times};
}

void FakeRegistry::understateLongestName(std::uint32_t reported) {
  std::lock_guard lock(mutex_);
  reportedLongest_ = reported;
}

void FakeRegistry::failCallNumber(std::uint64_t number, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  failingCallNumber_ = totalCalls_ + number;
  failingCallCode_ = code;
  failedCall_.reset();
}

std::optional<FailedCall> FakeRegistry::failedCall() const {
  std::lock_guard lock(mutex_);
  return failedCall_;
}

std::uint64_t FakeRegistry::totalCalls() const {
  std::lock_guard lock(mutex_);
  return totalCalls_;
}

void FakeRegistry::watchKeptPrefix(std::size_t count) {
  std::lock_guard lock(mutex_);
  keptPrefix_ = count;
}

void FakeRegistry::setBeforeCall(std::function<void(RegistryCall)> hook) { beforeCallHook_ = std::move(hook); }

void FakeRegistry::setCallLatency(std::chrono::nanoseconds latency) { latency_ = latency; }

RegistryCallCounts FakeRegistry::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::size_t FakeRegistry::openHandles() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

void FakeRegistry::beforeCall(RegistryCall kind) {
  if (beforeCallHook_) beforeCallHook_(kind);
  spinFor(latency_);
}

bool FakeRegistry::take(Injected& failure) {
  if (failure.times == 0) return false;
  if (failure.times > 0) --failure.times;
  return true;
}

bool FakeRegistry::countCall(RegistryCall kind, platform::RegHandle key) {
  const std::uint64_t ordinal = ++callsOnKey_[{kind == RegistryCall::open ? 0 : key, kind}];
  if (++totalCalls_ != failingCallNumber_) return false;
  failedCall_ = FailedCall{kind, ordinal};
  return true;
}

std::uint32_t FakeRegistry::checkHandle(platform::RegHandle key, bool needsWrite) {
  const auto handle = handles_.find(key);
  if (handle == handles_.end()) {
    if (closedHandles_.count(key)) ++counts_.useOfClosedHandle;
    return kErrorInvalidHandle;
  }
  if (needsWrite && !handle->second) return platform::kErrorAccessDenied;
  return 0;
}

std::uint32_t FakeRegistry::openKey(platform::RegRoot root, const char16_t* path, std::uint32_t access,
                                    platform::RegHandle* key) {
  beforeCall(RegistryCall::open);
  std::lock_guard lock(mutex_);
  ++counts_.open;
  if (countCall(RegistryCall::open, 0)) return failingCallCode_;
  for (const std::uint32_t mask : {access, 0u}) {
    if (auto failure = openFailures_.find(mask); failure != openFailures_.end() && take(failure->second)) {
      return failure->second.code;
    }
  }
  if (root != platform::RegRoot::localMachine || !keyExists_ || path != notificationsPath()) {
    return platform::kErrorFileNotFound;
  }
  *key = nextHandle_++;
  handles_[*key] = (access & platform::kKeyAllAccess) == platform::kKeyAllAccess;
  return 0;
}

std::uint32_t FakeRegistry::queryInfoKey(platform::RegHandle key, std::uint32_t* numValues,
                                         std::uint32_t* longestValueName) {
  beforeCall(RegistryCall::query);
  std::lock_guard lock(mutex_);
  ++counts_.query;
  const bool failing = countCall(RegistryCall::query, key);
  if (const std::uint32_t code = checkHandle(key, false)) return code;
  if (failing) return failingCallCode_;
  if (queryFailureAfter_ > 0) {
    --queryFailureAfter_;
  } else if (take(queryFailure_)) {
    return queryFailure_.code;
  }
  *numValues = static_cast<std::uint32_t>(liveCount_);
  const std::size_t longest = lengthCounts_.empty() ? 0 : lengthCounts_.rbegin()->first;
  *longestValueName = static_cast<std::uint32_t>(longest);
  if (reportedLongest_) *longestValueName = std::min(*longestValueName, *reportedLongest_);
  return 0;
}

std::uint32_t FakeRegistry::enumValue(platform::RegHandle key, std::uint32_t index, char16_t* name,
                                      std::uint32_t* nameLength) {
  beforeCall(RegistryCall::enumerate);
  std::lock_guard lock(mutex_);
  ++counts_.enumerate;
  const bool failing = countCall(RegistryCall::enumerate, key);
  if (const std::uint32_t code = checkHandle(key, false)) return code;
  if (failing) return failingCallCode_;
  if (auto failure = enumerationFailures_.find(index); failure != enumerationFailures_.end() && take(failure->second)) {
    return failure->second.code;
  }
  if (index >= liveCount_) {
    ++counts_.noMoreItems;
    return platform::kErrorNoMoreItems;
  }
  const std::u16string& value = slots_[slotAt(index)].name;
  if (value.size() + 1 > *nameLength) {
    ++counts_.moreData;
    return platform::kErrorMoreData;
  }
  std::copy(value.begin(), value.end(), name);
  name[value.size()] = u'\0';
  *nameLength = static_cast<std::uint32_t>(value.size());
  return 0;
}

std::uint32_t FakeRegistry::deleteValue(platform::RegHandle key, const char16_t* name) {
  beforeCall(RegistryCall::deletion);
  std::lock_guard lock(mutex_);
  ++counts_.deletion;
  const std::u16string_view wanted(name);
  const bool failing = countCall(RegistryCall::deletion, key);
  std::uint32_t code = checkHandle(key, true);
  if (code == 0 && failing) code = failingCallCode_;
  if (code == 0) {
    if (auto failure = deletionFailures_.find(wanted); failure != deletionFailures_.end() && take(failure->second)) {
      code = failure->second.code;
    }
  }
  if (code == 0) {
    const auto found = slotByName_.find(wanted);
    if (found == slotByName_.end()) {
      code = platform::kErrorFileNotFound;
    } else {
      if (keptPrefix_ && positionOf(found->second) < *keptPrefix_) ++counts_.deletionInKeptPrefix;
      eraseSlotLocked(found->second);
    }
  }
  if (code != 0) ++counts_.failedDeletion;
  return code;
}

std::uint32_t FakeRegistry::closeKey(platform::RegHandle key) {
  beforeCall(RegistryCall::close);
  std::lock_guard lock(mutex_);
  ++counts_.close;
  const bool failing = countCall(RegistryCall::close, key);
  if (handles_.erase(key) == 0) return kErrorInvalidHandle;
  closedHandles_.insert(key);
  return failing ? failingCallCode_ : 0;
}

}  // namespace fakes
