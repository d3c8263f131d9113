// What the registry layer must do over every RegistryApi, checked the same
// way on the fake and on the real registry (Wine's, in the tests). A test
// program links registry_contract.cpp and instantiates RegistryContract with
// its own environments.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hivetrim/hivetrim.h"
#include "platform/registry.h"
#include "test_text.h"
#include "text/utf.h"

namespace contract {

// A registry whose Notifications key is empty at the start, and removed
// afterwards.
class RegistryEnvironment {
 public:
  virtual ~RegistryEnvironment() = default;
  virtual platform::RegistryApi& api() = 0;
  // Adds a value past the interface, at the end of the key's order where the
  // registry keeps one.
  virtual void addValue(const std::u16string& name) = 0;
  virtual void removeKey() = 0;
};

struct RegistryEnvironmentFactory {
  std::string name;
  std::function<std::unique_ptr<RegistryEnvironment>()> make;
};

inline std::string registryEnvironmentName(const testing::TestParamInfo<RegistryEnvironmentFactory>& info) {
  return info.param.name;
}

// The texts of a listing's names, in its order.
inline std::vector<std::string> textsOf(const platform::NameListing& listing) {
  std::vector<std::string> texts;
  for (const platform::ValueName& name : listing.names) texts.push_back(name.text);
  return texts;
}

// The texts of `count` numbered names from number `first` on. Numbered names
// sort as they count, so they come back in order whether the registry lists
// by insertion (Windows) or by name (Wine).
inline std::vector<std::string> numberedTexts(std::size_t count, std::size_t first = 0) {
  std::vector<std::string> texts;
  for (const std::u16string& name : support::numberedNames(count, first)) texts.push_back(text::utf16ToWtf8(name));
  return texts;
}

class RegistryContract : public testing::TestWithParam<RegistryEnvironmentFactory> {
 protected:
  void SetUp() override {
    env_ = GetParam().make();
    registry_ = std::make_unique<platform::Registry>(env_->api());
  }

  platform::RegResult<platform::RegKey> open(std::uint32_t access) {
    return registry_->openRegKey(platform::RegRoot::localMachine, hivetrim::kNotificationsKeyPath, access);
  }

  std::unique_ptr<RegistryEnvironment> env_;
  std::unique_ptr<platform::Registry> registry_;
};

}  // namespace contract
