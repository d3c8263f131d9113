// The registry layer on the real Windows registry (Wine's, in the tests).
#include <windows.h>

#include <gtest/gtest.h>

#include "hivetrim/hivetrim.h"
#include "platform/registry.h"
#include "platform/win32.h"
#include "text/utf.h"

namespace {

using platform::NameListing;

const wchar_t* notificationsPath() { return L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Notifications"; }

// Gives every test an empty Notifications key and removes it afterwards.
class Win32RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, notificationsPath());
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, notificationsPath(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                              nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, notificationsPath());
  }

  void addValue(const std::wstring& name) {
    const BYTE data[] = {1, 2, 3};
    ASSERT_EQ(RegSetValueExW(key_, name.c_str(), 0, REG_BINARY, data, sizeof data), ERROR_SUCCESS);
  }

  platform::RegHandle open(std::uint32_t access) {
    auto opened = registry_.openRegKey(platform::RegRoot::localMachine, hivetrim::kNotificationsKeyPath, access);
    EXPECT_TRUE(opened.ok());
    return opened.value();
  }

  HKEY key_ = nullptr;
  platform::Win32RegistryApi api_;
  platform::Registry registry_{api_};
};

TEST_F(Win32RegistryTest, ListsAndDeletesNamesWithLoneSurrogatesAndTheDefaultValue) {
  addValue(L"plain");
  addValue(std::wstring{L'x', wchar_t(0xD801), L'y'});
  addValue(L"");
  const platform::RegHandle key = open(platform::kKeyAllAccess);
  const NameListing listing = registry_.listValueNames(key, 0);
  ASSERT_EQ(listing.end, NameListing::End::complete);
  ASSERT_EQ(listing.names.size(), 3u);
  for (const platform::ValueName& name : listing.names) {
    EXPECT_TRUE(name.whole);
    EXPECT_TRUE(registry_.deleteRegValue(key, name.text).ok()) << name.text;
  }
  DWORD values = 99;
  ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 0u);
  registry_.closeRegKey(key);
}

TEST_F(Win32RegistryTest, ListingOutcomesOnTheRealRegistry) {
  for (int i = 0; i < 30; ++i) addValue(L"value" + std::to_wstring(i));
  const platform::RegHandle key = open(platform::kKeyRead);
  EXPECT_EQ(registry_.listValueNames(key, 30).end, NameListing::End::complete);
  EXPECT_EQ(registry_.listValueNames(key, 31).end, NameListing::End::endOfList);
  EXPECT_EQ(registry_.listValueNames(key, 10).names.size(), 10u);
  EXPECT_EQ(registry_.listValueNames(key, -1).names.size(), 30u);
  const auto info = registry_.queryRegKeyInfo(key);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().numValues, 30u);
  EXPECT_EQ(info.value().longestValueName, 7u);
  // A read-only handle cannot delete.
  const auto refused = registry_.deleteRegValue(key, "value1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, platform::kErrorAccessDenied);
  registry_.closeRegKey(key);
}

TEST_F(Win32RegistryTest, AMissingKeyGivesFileNotFoundWithTheSystemsText) {
  RegCloseKey(key_);
  key_ = nullptr;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, notificationsPath());
  const auto opened =
      registry_.openRegKey(platform::RegRoot::localMachine, hivetrim::kNotificationsKeyPath, platform::kKeyRead);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, platform::kErrorFileNotFound);
  const std::string text = opened.error().text();
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_EQ(text.rfind("winapi error #", 0), std::string::npos) << text;
}

TEST(Win32SystemMessages, FallsBackToTheCodeForAnUnknownError) {
  const platform::Win32SystemMessages messages;
  EXPECT_EQ(messages.messageFor(0x2FFFFFFF), "winapi error #805306367");
}

}  // namespace
