// The registry layer on the real Windows registry (Wine's, in the tests).
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hivetrim/hivetrim.h"
#include "platform/wide_text.h"
#include "platform/win32.h"
#include "registry_contract.h"

namespace {

using contract::RegistryContract;

const wchar_t* notificationsPath() {
  static const std::wstring path = platform::toWide(hivetrim::kNotificationsKeyPath).value();
  return path.c_str();
}

// The Notifications key of Wine's registry, made empty for each test and
// removed afterwards.
class Win32RegistryEnvironment final : public contract::RegistryEnvironment {
 public:
  Win32RegistryEnvironment() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, notificationsPath());
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, notificationsPath(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                              nullptr),
              ERROR_SUCCESS);
  }
  ~Win32RegistryEnvironment() override {
    if (key_) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, notificationsPath());
  }

  platform::RegistryApi& api() override { return api_; }
  void addValue(const std::u16string& name) override {
    const BYTE data[] = {1, 2, 3};
    EXPECT_EQ(RegSetValueExW(key_, platform::asWide(name.c_str()), 0, REG_BINARY, data, sizeof data), ERROR_SUCCESS);
  }
  void removeKey() override {
    RegCloseKey(key_);
    key_ = nullptr;
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, notificationsPath());
  }

 private:
  HKEY key_ = nullptr;
  platform::Win32RegistryApi api_;
};

INSTANTIATE_TEST_SUITE_P(Win32, RegistryContract,
                         testing::Values(contract::RegistryEnvironmentFactory{
                             "WineRegistry", [] { return std::make_unique<Win32RegistryEnvironment>(); }}),
                         contract::registryEnvironmentName);

TEST(Win32SystemMessages, FallsBackToTheCodeForAnUnknownError) {
  const platform::Win32SystemMessages messages;
  EXPECT_EQ(messages.messageFor(0x2FFFFFFF), "winapi error #805306367");
}

}  // namespace
