// A fake of the policy key: no key at first; then values of any type and
// size, named without regard to case as the registry names them, a key or a
// value that cannot be read, and the calls made (opens, value reads by name,
// keys still open).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_registry.h"  // FakeSystemMessages
#include "platform/policy_store.h"

namespace fakes {

class FakePolicyStore final : public platform::PolicyStore {
 public:
  base::Result<std::unique_ptr<platform::PolicyKey>, platform::OsError> openKey(std::string_view path) override {
    ++opens_;
    openedPaths_.emplace_back(path);
    if (openFailure_) return error(*openFailure_);
    if (!keyExists_) return error(platform::kErrorFileNotFound);
    return std::unique_ptr<platform::PolicyKey>(std::make_unique<Key>(*this));
  }

  // The key exists from the first value on; an empty one with this.
  void createKey() { keyExists_ = true; }

  void setValue(const std::string& name, platform::PolicyValue value) {
    keyExists_ = true;
    values_[folded(name)] = std::move(value);
  }
  void setDword(const std::string& name, std::uint32_t number) { setValue(name, {platform::kRegDword, 4, number, {}}); }
  void setQword(const std::string& name, std::uint64_t number) { setValue(name, {platform::kRegQword, 8, number, {}}); }
  void setString(const std::string& name, const std::string& text) {
    setValue(name, {platform::kRegSz, static_cast<std::uint32_t>(2 * (text.size() + 1)), 0, text});
  }

  // Opening the key fails with `code` (kErrorFileNotFound stands for no key).
  void failOpen(std::uint32_t code) { openFailure_ = code; }
  // Reading the value called `name` fails with `code`.
  void failValue(const std::string& name, std::uint32_t code) { valueFailures_[folded(name)] = code; }

  int opens() const { return opens_; }
  const std::vector<std::string>& openedPaths() const { return openedPaths_; }
  // Every value read, in order, by name.
  const std::vector<std::string>& reads() const { return reads_; }
  int keysOpen() const { return keysOpen_; }

 private:
  class Key final : public platform::PolicyKey {
   public:
    explicit Key(FakePolicyStore& store) : store_(store) { ++store_.keysOpen_; }
    ~Key() override { --store_.keysOpen_; }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    base::Result<std::optional<platform::PolicyValue>, platform::OsError> value(std::string_view name) override {
      store_.reads_.emplace_back(name);
      const std::string key = folded(name);
      if (const auto failure = store_.valueFailures_.find(key); failure != store_.valueFailures_.end()) {
        return store_.error(failure->second);
      }
      const auto found = store_.values_.find(key);
      if (found == store_.values_.end()) return std::optional<platform::PolicyValue>();
      return std::optional<platform::PolicyValue>(found->second);
    }

   private:
    FakePolicyStore& store_;
  };

  platform::OsError error(std::uint32_t code) const { return platform::OsError{code, &messages_}; }

  // The name in lower case (ASCII), as the registry compares names.
  static std::string folded(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
  }

  FakeSystemMessages messages_;
  bool keyExists_ = false;
  std::map<std::string, platform::PolicyValue> values_;
  std::optional<std::uint32_t> openFailure_;
  std::map<std::string, std::uint32_t> valueFailures_;
  int opens_ = 0;
  std::vector<std::string> openedPaths_;
  std::vector<std::string> reads_;
  int keysOpen_ = 0;
};

}  // namespace fakes
