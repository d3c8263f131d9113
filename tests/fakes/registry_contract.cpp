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

// Passes every call through, counts the queries and the enumerations, and runs `afterQuery`
// once, right after the first query of the key: lets a test change the key
// between a listing's query and its enumeration.
class CallWatch final : public platform::RegistryApi {
 public:
  explicit CallWatch(platform::RegistryApi& api, std::function<void()> afterQuery = nullptr)
      : api_(api), afterQuery_(std::move(afterQuery)) {}

  std::uint32_t openKey(platform::RegRoot root, const char16_t* path, std::uint32_t access, RegHandle* key) override {
    return api_.openKey(root, path, access, key);
  }
  std::uint32_t queryInfoKey(RegHandle key, std::uint32_t* numValues, std::uint32_t* longestValueName) override {
    ++queries;
    const std::uint32_t code = api_.queryInfoKey(key, numValues, longestValueName);
    if (afterQuery_) std::exchange(afterQuery_, nullptr)();
    return code;
  }
  std::uint32_t enumValue(RegHandle key, std::uint32_t index, char16_t* name, std::uint32_t* nameLength) override {
    ++enumerations;
    return api_.enumValue(key, index, name, nameLength);
  }
  std::uint32_t deleteValue(RegHandle key, const char16_t* name) override { return api_.deleteValue(key, name); }
  std::uint32_t closeKey(RegHandle key) override { return api_.closeKey(key); }
  const platform::SystemMessages& messages() const override { return api_.messages(); }

  std::uint64_t queries = 0;
  std::uint64_t enumerations = 0;

 private:
  platform::RegistryApi& api_;
  std::function<void()> afterQuery_;
};

}  // namespace

// A key below a positive limit is told by the listing's query alone; a key
// at the limit or above is enumerated from the first position asked for up
// to the limit, and an unlimited listing reads every name from there and the
// end of the list. Every listing makes one query.
TEST_P(RegistryContract, ListingsFollowTheSignedLimit) {
  struct Case {
    std::size_t values;
    std::int64_t limit;
    std::int64_t first;
    std::size_t names;  // numbered from `first` on
    NameListing::End end;
    std::uint64_t enumerations;
  } cases[] = {
      // By growing key: each case adds the values it needs to the last one's.
      {0, 1000, 0, 0, NameListing::End::endOfList, 0},
      {0, 1, 0, 0, NameListing::End::endOfList, 0},
      {0, 1000, 500, 0, NameListing::End::endOfList, 0},
      {0, 0, 0, 0, NameListing::End::complete, 1},
      {0, -1, 0, 0, NameListing::End::complete, 1},
      {300, 1000, 0, 0, NameListing::End::endOfList, 0},
      {300, 301, 0, 0, NameListing::End::endOfList, 0},
      {300, 1000, 500, 0, NameListing::End::endOfList, 0},
      {300, 300, 0, 300, NameListing::End::complete, 300},
      {300, 300, 100, 200, NameListing::End::complete, 200},
      {999, 1000, 0, 0, NameListing::End::endOfList, 0},
      {1000, 1000, 0, 1000, NameListing::End::complete, 1000},  // index 1000 is never asked for
      {1000, 1000, 500, 500, NameListing::End::complete, 500},
      {1000, 1000, 1000, 0, NameListing::End::complete, 0},
      {1200, 1000, 0, 1000, NameListing::End::complete, 1000},
      {1200, 1000, 999, 1, NameListing::End::complete, 1},
      {1200, 0, 0, 1200, NameListing::End::complete, 1201},
      {1200, 0, 1000, 200, NameListing::End::complete, 201},
      {1200, -1, 0, 1200, NameListing::End::complete, 1201},
      {1200, -1, 5000, 0, NameListing::End::complete, 1},
      {1200, INT64_MIN, 0, 1200, NameListing::End::complete, 1201},
  };
  std::size_t seeded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.values << " values, limit " << c.limit << ", from " << c.first);
    for (const std::u16string& name : support::numberedNames(c.values - seeded, seeded)) env_->addValue(name);
    seeded = c.values;
    CallWatch watch(env_->api());
    platform::Registry registry(watch);
    const auto key =
        registry.openRegKey(platform::RegRoot::localMachine, hivetrim::kNotificationsKeyPath, platform::kKeyRead);
    ASSERT_TRUE(key.ok());
    const NameListing listing = registry.listValueNames(key.value(), c.limit, c.first);
    EXPECT_EQ(listing.end, c.end);
    EXPECT_EQ(textsOf(listing), numberedTexts(c.names, static_cast<std::size_t>(c.first)));
    EXPECT_EQ(watch.queries, 1u);
    EXPECT_EQ(watch.enumerations, c.enumerations);
    const auto info = registry.queryRegKeyInfo(key.value());
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.value().numValues, c.values);
    EXPECT_EQ(info.value().longestValueName, c.values > 0 ? 16u : 0u);
  }
}

// What a listing gives when another program changes the key between its
// query and its enumeration: a key that shrinks below the limit still ends
// with endOfList, and a value added to a key the query saw below the limit
// is as if added just after the listing.
TEST_P(RegistryContract, AKeyChangedAfterTheListingsQueryEndsAsItsValuesSay) {
  struct Case {
    const char* what;
    std::size_t values;
    int change;  // values added (> 0) or deleted (< 0) right after the query
    std::int64_t first;
    NameListing::End end;
    std::size_t names;  // numbered from `first` on
    bool enumerated;
  } cases[] = {
      {"a key of 1000 that loses one", 1000, -1, 0, NameListing::End::endOfList, 0, true},
      {"a key of 1000 that loses one, listed from 500", 1000, -1, 500, NameListing::End::endOfList, 0, true},
      {"a key of 1000 that loses 600, listed from 500", 1000, -600, 500, NameListing::End::endOfList, 0, true},
      {"a key of 1000 that loses all", 1000, -1000, 0, NameListing::End::endOfList, 0, true},
      {"a key of 1001 that loses one", 1001, -1, 0, NameListing::End::complete, 1000, true},
      {"a key of 1001 that loses one, listed from 500", 1001, -1, 500, NameListing::End::complete, 500, true},
      {"a key of 999 that gains one", 999, 1, 0, NameListing::End::endOfList, 0, false},
      {"a key of 1000 that gains one", 1000, 1, 0, NameListing::End::complete, 1000, true},
  };
  constexpr std::int64_t kLimit = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::u16string> names = support::numberedNames(c.values);
    for (const std::u16string& name : names) env_->addValue(name);
    RegHandle handle = 0;
    // Deleted from the end of the order (by insertion and by name alike), so
    // the names that remain are the first ones.
    CallWatch watch(env_->api(), [&] {
      for (int i = 0; i < -c.change; ++i) {
        ASSERT_EQ(env_->api().deleteValue(handle, names[c.values - 1 - static_cast<std::size_t>(i)].c_str()), 0u);
      }
      for (int i = 0; i < c.change; ++i) env_->addValue(support::numberedName(c.values + static_cast<std::size_t>(i)));
    });
    platform::Registry registry(watch);
    const auto opened =
        registry.openRegKey(platform::RegRoot::localMachine, hivetrim::kNotificationsKeyPath, platform::kKeyAllAccess);
    ASSERT_TRUE(opened.ok());
    const platform::RegKey& key = opened.value();
    handle = key.get();
    const NameListing listing = registry.listValueNames(key, kLimit, c.first);
    EXPECT_EQ(listing.end, c.end);
    EXPECT_EQ(textsOf(listing), numberedTexts(c.names, static_cast<std::size_t>(c.first)));
    EXPECT_EQ(watch.enumerations > 0, c.enumerated);
    // Empties the key for the next case.
    for (const ValueName& name : registry_->listValueNames(key, 0).names) {
      ASSERT_TRUE(registry.deleteRegValue(key, name.text).ok());
    }
  }
}

TEST_P(RegistryContract, ANameLongerThanTheQuerySaidGrowsTheBufferWithoutSkippingOrRepeating) {
  for (const std::u16string& name : support::numberedNames(5)) env_->addValue(name);
  // Longer than any name the query saw, and listed after them.
  const std::u16string longName = u"ZZ" + std::u16string(300, u'z');
  CallWatch hooked(env_->api(), [this, &longName] { env_->addValue(longName); });
  platform::Registry registry(hooked);
  const auto key =
      registry.openRegKey(platform::RegRoot::localMachine, hivetrim::kNotificationsKeyPath, platform::kKeyRead);
  ASSERT_TRUE(key.ok());
  const NameListing listing = registry.listValueNames(key.value(), 0);
  EXPECT_EQ(listing.end, NameListing::End::complete);
  std::vector<std::string> expected = numberedTexts(5);
  expected.push_back(text::utf16ToWtf8(longName));
  EXPECT_EQ(textsOf(listing), expected);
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
}

TEST_P(RegistryContract, AReadOnlyHandleCannotDelete) {
  env_->addValue(u"value");
  const auto key = open(platform::kKeyRead);
  ASSERT_TRUE(key.ok());
  const platform::RegResult<void> refused = registry_->deleteRegValue(key.value(), "value");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, platform::kErrorAccessDenied);
  EXPECT_EQ(registry_->listValueNames(key.value(), 0).names.size(), 1u);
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
