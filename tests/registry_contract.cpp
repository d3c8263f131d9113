#include "registry_contract.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "test_support.h"
#include "text/utf.h"

namespace contract {
namespace {

using platform::NameListing;
using platform::RegHandle;
using platform::ValueName;

std::vector<std::string> textsOf(const NameListing& listing) {
  std::vector<std::string> texts;
  for (const ValueName& name : listing.names) texts.push_back(name.text);
  return texts;
}

// Numbered names sort as they count, so they come back in order whether the
// registry lists by insertion (Windows) or by name (Wine).
std::vector<std::string> numberedTexts(std::size_t count) {
  std::vector<std::string> texts;
  for (const std::u16string& name : support::numberedNames(count)) texts.push_back(text::utf16ToWtf8(name));
  return texts;
}

// Runs `afterQuery` once, right after the first query of the key: lets a
// test change the key between a listing's query and its enumeration.
class QueryHook final : public platform::RegistryApi {
 public:
  QueryHook(platform::RegistryApi& api, std::function<void()> afterQuery)
      : api_(api), afterQuery_(std::move(afterQuery)) {}

  std::uint32_t openKey(platform::RegRoot root, const char16_t* path, std::uint32_t access, RegHandle* key) override {
    return api_.openKey(root, path, access, key);
  }
  std::uint32_t queryInfoKey(RegHandle key, std::uint32_t* numValues, std::uint32_t* longestValueName) override {
    const std::uint32_t code = api_.queryInfoKey(key, numValues, longestValueName);
    if (afterQuery_) std::exchange(afterQuery_, nullptr)();
    return code;
  }
  std::uint32_t enumValue(RegHandle key, std::uint32_t index, char16_t* name, std::uint32_t* nameLength) override {
    return api_.enumValue(key, index, name, nameLength);
  }
  std::uint32_t deleteValue(RegHandle key, const char16_t* name) override { return api_.deleteValue(key, name); }
  std::uint32_t closeKey(RegHandle key) override { return api_.closeKey(key); }
  const platform::SystemMessages& messages() const override { return api_.messages(); }

 private:
  platform::RegistryApi& api_;
  std::function<void()> afterQuery_;
};

}  // namespace

TEST_P(RegistryContract, ListingsFollowTheSignedLimit) {
  struct Case {
    std::size_t values;
    std::int64_t limit;
    std::size_t names;
    NameListing::End end;
  } cases[] = {
      // By growing key: each case adds the values it needs to the last one's.
      {0, 1000, 0, NameListing::End::endOfList},
      {0, 0, 0, NameListing::End::complete},
      {0, -1, 0, NameListing::End::complete},
      {300, 1000, 300, NameListing::End::endOfList},
      {999, 1000, 999, NameListing::End::endOfList},
      {1000, 1000, 1000, NameListing::End::complete},
      {1200, 1000, 1000, NameListing::End::complete},
      {1200, 0, 1200, NameListing::End::complete},
      {1200, INT64_MIN, 1200, NameListing::End::complete},
  };
  std::size_t seeded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.values << " values, limit " << c.limit);
    for (const std::u16string& name : support::numberedNames(c.values - seeded, seeded)) env_->addValue(name);
    seeded = c.values;
    const auto key = open(platform::kKeyRead);
    ASSERT_TRUE(key.ok());
    const NameListing listing = registry_->listValueNames(key.value(), c.limit);
    EXPECT_EQ(listing.end, c.end);
    EXPECT_EQ(textsOf(listing), numberedTexts(c.names));
    const auto info = registry_->queryRegKeyInfo(key.value());
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.value().numValues, c.values);
    EXPECT_EQ(info.value().longestValueName, c.values > 0 ? 16u : 0u);
    registry_->closeRegKey(key.value());
  }
}

TEST_P(RegistryContract, ANameLongerThanTheQuerySaidGrowsTheBufferWithoutSkippingOrRepeating) {
  for (const std::u16string& name : support::numberedNames(5)) env_->addValue(name);
  // Longer than any name the query saw, and listed after them.
  const std::u16string longName = u"ZZ" + std::u16string(300, u'z');
  QueryHook hooked(env_->api(), [this, &longName] { env_->addValue(longName); });
  platform::Registry registry(hooked);
  const auto key = registry.openRegKey(platform::RegRoot::localMachine, kNotificationsKeyPath, platform::kKeyRead);
  ASSERT_TRUE(key.ok());
  const NameListing listing = registry.listValueNames(key.value(), 0);
  EXPECT_EQ(listing.end, NameListing::End::complete);
  std::vector<std::string> expected = numberedTexts(5);
  expected.push_back(text::utf16ToWtf8(longName));
  EXPECT_EQ(textsOf(listing), expected);
  registry.closeRegKey(key.value());
}

TEST_P(RegistryContract, LoneSurrogatesAndTheDefaultValueAreListedAndDeletedAsTheyCame) {
  const std::u16string names[] = {u"plain", {u'x', char16_t(0xD801), u'y'}, {char16_t(0xDC00)}, u""};
  for (const std::u16string& name : names) env_->addValue(name);
  const auto key = open(platform::kKeyAllAccess);
  ASSERT_TRUE(key.ok());
  const NameListing listing = registry_->listValueNames(key.value(), 0);
  ASSERT_EQ(listing.end, NameListing::End::complete);
  std::vector<std::string> expected;
  for (const std::u16string& name : names) expected.push_back(text::utf16ToWtf8(name));
  EXPECT_THAT(textsOf(listing), testing::UnorderedElementsAreArray(expected));
  for (const ValueName& name : listing.names) {
    EXPECT_TRUE(name.whole);
    EXPECT_TRUE(registry_->deleteRegValue(key.value(), name.text).ok()) << name.text;
  }
  EXPECT_TRUE(registry_->listValueNames(key.value(), 0).names.empty());
  registry_->closeRegKey(key.value());
}

TEST_P(RegistryContract, AReadOnlyHandleCannotDelete) {
  env_->addValue(u"value");
  const auto key = open(platform::kKeyRead);
  ASSERT_TRUE(key.ok());
  const platform::RegResult<void> refused = registry_->deleteRegValue(key.value(), "value");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, platform::kErrorAccessDenied);
  EXPECT_EQ(registry_->listValueNames(key.value(), 0).names.size(), 1u);
  registry_->closeRegKey(key.value());
}

TEST_P(RegistryContract, AMissingKeyGivesFileNotFoundWithAMessage) {
  env_->removeKey();
  for (const std::uint32_t access : {platform::kKeyRead, platform::kKeyAllAccess}) {
    const auto opened = open(access);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, platform::kErrorFileNotFound);
    const std::string text = opened.error().text();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    EXPECT_EQ(text.rfind("winapi error #", 0), std::string::npos) << text;
  }
}

}  // namespace contract
