#include <gtest/gtest.h>

#include <utility>

#include "fake_registry.h"
#include "hivetrim/hivetrim.h"
#include "platform/registry.h"
#include "registry_contract.h"

namespace {

using contract::numberedTexts;
using contract::RegistryContract;
using contract::textsOf;

class FakeRegistryEnvironment final : public contract::RegistryEnvironment {
 public:
  platform::RegistryApi& api() override { return fake_; }
  void addValue(const std::u16string& name) override { fake_.addValue(name); }
  void removeKey() override { fake_.setKeyExists(false); }

 private:
  fakes::FakeRegistry fake_;
};

INSTANTIATE_TEST_SUITE_P(Fake, RegistryContract,
                         testing::Values(contract::RegistryEnvironmentFactory{
                             "FakeRegistry", [] { return std::make_unique<FakeRegistryEnvironment>(); }}),
                         contract::registryEnvironmentName);

using platform::NameListing;
using platform::RegKey;
using platform::ValueName;

class RegistryLayerTest : public testing::Test {
 protected:
  RegKey open(std::uint32_t access = platform::kKeyAllAccess) {
    auto key = registry.openRegKey(platform::RegRoot::localMachine, hivetrim::kNotificationsKeyPath, access);
    EXPECT_TRUE(key.ok());
    return key ? std::move(key).value() : RegKey();
  }

  fakes::FakeRegistry fake;
  platform::Registry registry{fake};
};

TEST_F(RegistryLayerTest, AKeyClosesItselfOnceAndAMoveHandsTheCloseOn) {
  {
    RegKey first = open();
    ASSERT_TRUE(first);
    const platform::RegHandle handle = first.get();
    RegKey second = std::move(first);
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): a moved-from key is empty
    EXPECT_EQ(second.get(), handle);
    EXPECT_EQ(fake.openHandles(), 1u);

    RegKey third = open();
    third = std::move(second);  // closes the key third held
    EXPECT_EQ(fake.openHandles(), 1u);
    EXPECT_EQ(fake.counts().close, 1u);
    EXPECT_EQ(third.get(), handle);

    third.reset();
    EXPECT_FALSE(third);
    EXPECT_EQ(fake.openHandles(), 0u);
    third.reset();
  }
  EXPECT_EQ(fake.counts().close, 2u);  // the empty keys closed nothing as they went
  EXPECT_EQ(fake.counts().useOfClosedHandle, 0u);

  { const RegKey key = open(); }
  EXPECT_EQ(fake.openHandles(), 0u);
  EXPECT_EQ(fake.counts().close, 3u);
}

TEST_F(RegistryLayerTest, AListingHoldsRoomOnlyForTheNamesItCanReturn) {
  // A window of a large key is read on every pass and kept alive by its
  // chunks: room for the whole key in each would swamp the memory.
  struct Case {
    std::size_t values;
    std::int64_t limit;
    std::size_t mostRoom;
  } cases[] = {
      {100'000, 1000, 1000},
      {1000, 1000, 1000},
      {300, 1000, 0},  // endOfList, without names
      {1200, 0, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.values << " values, limit " << c.limit);
    fakes::FakeRegistry key;
    key.addNumberedValues(c.values);
    platform::Registry layer(key);
    const auto handle =
        layer.openRegKey(platform::RegRoot::localMachine, hivetrim::kNotificationsKeyPath, platform::kKeyRead);
    const NameListing listing = layer.listValueNames(handle.value(), c.limit);
    EXPECT_EQ(listing.names.size(), c.mostRoom);
    EXPECT_LE(listing.names.capacity(), c.mostRoom);
  }
}

TEST_F(RegistryLayerTest, BufferDoublesUntilAGrownNameFitsWithoutSkippingOrRepeating) {
  fake.addNumberedValues(5);
  fake.understateLongestName(1);  // buffer of 2 units for names of 16
  const NameListing listing = registry.listValueNames(open(), 0);
  EXPECT_EQ(listing.end, NameListing::End::complete);
  EXPECT_EQ(textsOf(listing), numberedTexts(5));
  // 2 -> 4 -> 8 -> 16 -> 32 at index 0; the grown buffer serves the rest.
  EXPECT_EQ(fake.counts().moreData, 4u);
  EXPECT_EQ(fake.counts().enumerate, 4u + 5u + 1u);
}

TEST_F(RegistryLayerTest, AnEnumerationErrorReturnsTheNamesReadBeforeIt) {
  fake.addNumberedValues(20);
  fake.failEnumerationAt(7, platform::kErrorAccessDenied);
  const NameListing listing = registry.listValueNames(open(), 10);
  EXPECT_EQ(listing.end, NameListing::End::osError);
  EXPECT_EQ(listing.error.code, platform::kErrorAccessDenied);
  EXPECT_EQ(listing.error.text(), "Access is denied.");
  EXPECT_EQ(textsOf(listing), numberedTexts(7));
}

TEST_F(RegistryLayerTest, AQueryErrorReturnsNoNames) {
  fake.addNumberedValues(3);
  const RegKey key = open();
  fake.failQuery(1234);
  const NameListing listing = registry.listValueNames(key, 1000);
  EXPECT_EQ(listing.end, NameListing::End::osError);
  EXPECT_EQ(listing.error.code, 1234u);
  EXPECT_TRUE(listing.names.empty());
  EXPECT_EQ(fake.counts().enumerate, 0u);
}

TEST_F(RegistryLayerTest, ANameWithANulUnitIsMarkedAsCut) {
  fake.addValue(std::u16string(u"abc\0def", 7));
  fake.addValue(u"abc");
  const NameListing listing = registry.listValueNames(open(), 0);
  ASSERT_EQ(listing.names.size(), 2u);
  EXPECT_EQ(listing.names[0], (ValueName{"abc", false}));
  EXPECT_EQ(listing.names[1], (ValueName{"abc", true}));
}

TEST_F(RegistryLayerTest, TextWithANulByteIsRefusedWithoutACall) {
  const auto opened =
      registry.openRegKey(platform::RegRoot::localMachine, std::string("SOFTWARE\0x", 10), platform::kKeyRead);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, platform::kErrorInvalidParameter);
  EXPECT_EQ(fake.counts().open, 0u);

  const RegKey key = open();
  const auto deleted = registry.deleteRegValue(key, std::string("a\0b", 3));
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().code, platform::kErrorInvalidParameter);
  EXPECT_EQ(fake.counts().deletion, 0u);
}

TEST_F(RegistryLayerTest, OpenAndDeleteReportTheSystemError) {
  fake.setKeyExists(false);
  const auto opened =
      registry.openRegKey(platform::RegRoot::localMachine, hivetrim::kNotificationsKeyPath, platform::kKeyRead);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, platform::kErrorFileNotFound);
  EXPECT_EQ(opened.error().text(), "The system cannot find the file specified.");

  fake.setKeyExists(true);
  const auto missing = registry.deleteRegValue(open(), "no such value");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, platform::kErrorFileNotFound);
}

}  // namespace
