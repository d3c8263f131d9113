// What the registry layer must do over every RegistryApi, checked the same
// way on the fake and on the real registry (Wine's, in the tests). A test
// program links registry_contract.cpp and instantiates RegistryContract with
// its own environments.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "hivetrim/hivetrim.h"
#include "platform/registry.h"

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
