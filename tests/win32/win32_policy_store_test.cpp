// Win32PolicyStore on the real registry: what it gives of each kind of value
// as the registry holds it (the data written byte for byte here), and of a
// missing value or key. A key of its own, beside the program's policy key.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/wide_text.h"
#include "platform/win32.h"

namespace {

using platform::PolicyValue;

constexpr const wchar_t* kKeyPath = L"SOFTWARE\\Policies\\hivetrim-win32-test";
constexpr std::string_view kKeyPathText = "SOFTWARE\\Policies\\hivetrim-win32-test";

std::vector<BYTE> bytesOf(const std::wstring& units, std::size_t extraBytes = 0) {
  std::vector<BYTE> bytes(units.size() * sizeof(wchar_t) + extraBytes, 0);
  std::memcpy(bytes.data(), units.data(), units.size() * sizeof(wchar_t));
  return bytes;
}

class Win32PolicyStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKeyPath);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                              &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKeyPath);
  }

  // Writes `data` as it is, also a string without its NUL, which a writer
  // may leave off although RegSetValueExW asks for it. Wine's RegSetValueExW
  // counts one more unit for a string whose last counted unit is no NUL when
  // the unit after the count is one, so the buffer goes on past the count
  // with a unit that is none.
  void write(const wchar_t* name, DWORD type, const std::vector<BYTE>& data) const {
    std::vector<BYTE> buffer = data;
    buffer.insert(buffer.end(), {'X', 'X'});
    ASSERT_EQ(RegSetValueExW(key_, name, 0, type, buffer.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  }

  // The value as the store reads it.
  std::optional<PolicyValue> read(std::string_view name) {
    auto opened = store_.openKey(kKeyPathText);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().text());
    if (!opened) return std::nullopt;
    const auto value = opened.value()->value(name);
    EXPECT_TRUE(value.ok()) << (value.ok() ? "" : value.error().text());
    return value.ok() ? *value : std::nullopt;
  }

  HKEY key_ = nullptr;
  platform::Win32PolicyStore store_;
};

TEST_F(Win32PolicyStoreTest, GivesEachValueAsTheRegistryHoldsIt) {
  struct Case {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
    PolicyValue wanted;
  };
  const std::wstring longText(1000, L'7');
  const Case cases[] = {
      {L"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, {REG_DWORD, 4, 0x12345678, {}}},
      {L"qword", REG_QWORD, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, {REG_QWORD, 8, 0x0123456789ABCDEF, {}}},
      {L"string", REG_SZ, bytesOf(L"2000", 2), {REG_SZ, 10, 0, "2000"}},
      // The registry keeps a string as it was written, NUL or none.
      {L"string without its NUL", REG_SZ, bytesOf(L"2000"), {REG_SZ, 8, 0, "2000"}},
      {L"string of an odd size", REG_SZ, bytesOf(L"2000", 1), {REG_SZ, 9, 0, "2000"}},
      {L"string with a NUL inside",
       REG_SZ,
       bytesOf(std::wstring(L"20\0"
                            L"00",
                            5),
               2),
       {REG_SZ, 12, 0, "20"}},
      {L"empty string", REG_SZ, {}, {REG_SZ, 0, 0, ""}},
      {L"string beyond the first buffer", REG_SZ, bytesOf(longText, 2), {REG_SZ, 2002, 0, std::string(1000, '7')}},
      {L"string outside ASCII", REG_SZ, bytesOf(L"caf\u00e9", 2), {REG_SZ, 10, 0, "caf\xc3\xa9"}},
      {L"binary", REG_BINARY, {1, 2, 3}, {REG_BINARY, 3, 0, {}}},
      {L"short dword", REG_DWORD, {1, 0}, {REG_DWORD, 2, 0, {}}},
      {L"expandable string", REG_EXPAND_SZ, bytesOf(L"2000", 2), {REG_EXPAND_SZ, 10, 0, {}}},
  };
  for (const Case& c : cases) write(c.name, c.type, c.data);
  // One key for every read, as a run reads its values.
  auto opened = store_.openKey(kKeyPathText);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  const std::unique_ptr<platform::PolicyKey> key = std::move(opened).value();
  for (const Case& c : cases) {
    const std::string name = platform::fromWide(c.name);
    SCOPED_TRACE(name);
    const auto read = key->value(name);
    ASSERT_TRUE(read.ok()) << read.error().text();
    const std::optional<PolicyValue>& value = *read;
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->type, c.wanted.type);
    EXPECT_EQ(value->size, c.wanted.size);
    EXPECT_EQ(value->number, c.wanted.number);
    EXPECT_EQ(value->text, c.wanted.text);
  }
}

TEST_F(Win32PolicyStoreTest, NamesValuesWithoutRegardToCase) {
  write(L"count-values-to-read", REG_DWORD, {0xD0, 0x07, 0, 0});
  const std::optional<PolicyValue> value = read("COUNT-VALUES-TO-READ");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->number, 2000u);
}

TEST_F(Win32PolicyStoreTest, AMissingValueIsNothingAndAMissingKeyIsFileNotFound) {
  write(L"other", REG_DWORD, {1, 0, 0, 0});
  EXPECT_EQ(read("count-values-to-read"), std::nullopt);

  RegCloseKey(key_);
  key_ = nullptr;
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKeyPath), ERROR_SUCCESS);
  const auto opened = store_.openKey(kKeyPathText);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
