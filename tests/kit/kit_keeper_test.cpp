// The key keeper on a key of its own (under HKEY_CURRENT_USER, one per test
// process), with the real reg export and reg import: every kind of value and
// subkey comes back whatever a step did to the key, and a restore that
// cannot be trusted leaves the export and the key as they were.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kit_keeper.h"
#include "kit_process.h"
#include "kit_step.h"
#include "remove_tree.h"

namespace {

using kit::KeyContent;
using kit::KeyKeeper;
using kit::RegistryKey;
using testing::HasSubstr;
using testing::IsEmpty;

std::string utf16(const std::wstring& text) {
  std::string bytes;
  for (const wchar_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

class KeyKeeperTest : public testing::Test {
 public:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"kit keeper " + std::to_wstring(GetCurrentProcessId());
    support::removeTree(std::filesystem::path(folder_));
    std::filesystem::create_directories(std::filesystem::path(folder_ + L"\\logs"));
    kit::setLogFolder(folder_ + L"\\logs");
    RegDeleteTreeW(key_.root, key_.path.c_str());
  }
  void TearDown() override {
    RegDeleteTreeW(key_.root, key_.path.c_str());
    support::removeTree(std::filesystem::path(folder_));
  }

  HKEY open(const std::wstring& below = L"") {
    HKEY key = nullptr;
    const std::wstring path = below.empty() ? key_.path : key_.path + L"\\" + below;
    EXPECT_EQ(RegCreateKeyExW(key_.root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  void set(const std::wstring& below, const std::wstring& name, DWORD type, const std::string& data) {
    const HKEY key = open(below);
    EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // A key of every kind of value, with names and text that an export must
  // escape, lists of bytes long enough to wrap, and two levels of subkeys.
  void seed() {
    set(L"", L"", REG_SZ, utf16(std::wstring(L"the default\0", 12)));
    set(L"", L"text \"quoted\" \\ caf\u00e9 \u20ac \U0001D11E", REG_SZ,
        utf16(std::wstring(L"C:\\Program Files\\\"x\" caf\u00e9\0", 26)));
    set(L"", L"empty text", REG_SZ, utf16(std::wstring(L"\0", 1)));
    set(L"", L"expand", REG_EXPAND_SZ, utf16(std::wstring(L"%ProgramFiles%\\hivetrim\0", 24)));
    set(L"", L"multi", REG_MULTI_SZ, utf16(std::wstring(L"one\0two\0\0", 9)));
    set(L"", L"dword", REG_DWORD, std::string("\x07\x00\x00\x80", 4));
    set(L"", L"qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    set(L"", L"empty binary", REG_BINARY, "");
    std::string long_binary;
    for (int i = 0; i < 300; ++i) long_binary.push_back(static_cast<char>(i));
    set(L"", L"0000000000000001", REG_BINARY, long_binary);
    set(L"", L"none", REG_NONE, std::string("\x00\x00", 2));
    set(L"sub one", L"inside", REG_DWORD, std::string("\x03\x00\x00\x00", 4));
    set(L"sub one\\deeper", L"", REG_BINARY, "\x01\x02");
    set(L"sub two", L"x", REG_SZ, utf16(std::wstring(L"y\0", 2)));
  }
  KeyContent content() {
    const std::optional<KeyContent> read = kit::readKey(key_);
    EXPECT_TRUE(read.has_value());
    return read.value_or(KeyContent{});
  }
  std::wstring exportFile() const { return folder_ + L"\\notifications.reg"; }
  KeyKeeper keeper(KeyKeeper::Importer importer = {}) const {
    return KeyKeeper(key_, exportFile(), std::move(importer));
  }

  std::wstring folder_;
  RegistryKey key_{HKEY_CURRENT_USER, L"HKEY_CURRENT_USER",
                   L"Software\\hivetrim-kit-keeper-test-" + std::to_wstring(GetCurrentProcessId())};
};

// What a step may do to the key before the restore.
struct Step {
  const char* what;
  std::function<void(KeyKeeperTest&)> run;
};

TEST_F(KeyKeeperTest, TheKeyComesBackWholeWhateverAStepDidToIt) {
  seed();
  const KeyContent before = content();
  KeyKeeper keeping = keeper();
  keeping.save();
  const std::vector<Step> steps = {
      {"nothing", [](KeyKeeperTest&) {}},
      {"values deleted and others added",
       [](KeyKeeperTest& test) {
         const HKEY key = test.open();
         RegDeleteValueW(key, L"dword");
         RegDeleteValueW(key, L"0000000000000001");
         RegCloseKey(key);
         test.set(L"", L"added by a step", REG_BINARY, "\x01");
         test.set(L"", L"DWORD2", REG_DWORD, std::string(4, '\0'));
       }},
      {"data and types changed",
       [](KeyKeeperTest& test) {
         test.set(L"", L"expand", REG_SZ, utf16(std::wstring(L"other\0", 6)));
         test.set(L"", L"0000000000000001", REG_BINARY, "\x09");
       }},
      {"a value's name in other letters",
       [](KeyKeeperTest& test) { test.set(L"", L"QWORD", REG_DWORD, std::string(4, '\0')); }},
      {"subkeys added, deleted and changed",
       [](KeyKeeperTest& test) {
         test.set(L"a new subkey\\below", L"v", REG_DWORD, std::string(4, '\0'));
         RegDeleteTreeW(test.open(), L"sub two");
         test.set(L"sub one\\deeper", L"", REG_BINARY, "\x05");
       }},
      {"the whole key deleted", [](KeyKeeperTest& test) { RegDeleteTreeW(test.key_.root, test.key_.path.c_str()); }},
  };
  for (const Step& step : steps) {
    step.run(*this);
    EXPECT_EQ(keeping.restore(), "") << step.what;
    EXPECT_EQ(kit::differences(before, content()), "") << step.what;
  }
  EXPECT_TRUE(keeping.saved());
  keeping.forget();
  EXPECT_FALSE(keeping.saved());
}

TEST_F(KeyKeeperTest, AKeyThatWasAbsentIsAbsentAgain) {
  KeyKeeper keeping = keeper();
  keeping.save();
  set(L"made by a step", L"v", REG_DWORD, std::string(4, '\0'));
  EXPECT_EQ(keeping.restore(), "");
  EXPECT_FALSE(kit::readKey(key_).has_value());
}

// A key kept away from the steps (an administrator's policy key): gone once
// its export is kept, gone again whatever a step wrote into it, and whole
// once it is put back. Without a kept export nothing deletes it.
TEST_F(KeyKeeperTest, AKeyKeptAwayFromTheStepsIsDeletedOnlyOnceItsExportIsKept) {
  seed();
  const KeyContent before = content();
  KeyKeeper keeping = keeper();
  EXPECT_THAT(keeping.removeKey(), HasSubstr("no export"));
  EXPECT_EQ(kit::differences(before, content()), "");

  keeping.save();
  EXPECT_EQ(keeping.removeKey(), "");
  EXPECT_FALSE(kit::readKey(key_).has_value());
  // As a step sets a policy: the key made again, with a value and a subkey.
  set(L"", L"cleanup", REG_DWORD, std::string("\x00\x00\x00\x00", 4));
  set(L"made by a step", L"v", REG_SZ, utf16(std::wstring(L"x\0", 2)));
  EXPECT_EQ(keeping.removeKey(), "");
  EXPECT_FALSE(kit::readKey(key_).has_value());
  EXPECT_EQ(keeping.restore(), "");
  EXPECT_EQ(kit::differences(before, content()), "");
}

// A restore that cannot be trusted: the export and its SHA-256 stay as they
// were, and so does the key, as the step left it.
struct Fault {
  const char* what;
  const char* reason;  // a part of what restore() says
  // Changes the export (and, to test what comes after the SHA-256, its
  // SHA-256 with it).
  std::function<void(const std::wstring& exportFile)> plant;
};

TEST_F(KeyKeeperTest, ARestoreThatCannotBeTrustedLeavesTheExportAndTheKeyAsTheyWere) {
  const auto rewrite = [](const std::wstring& file, const std::function<std::string(std::string)>& change) {
    kit::writeText(file, change(kit::readBytes(file)));
  };
  const auto withDigest = [&](const std::function<std::string(std::string)>& change) {
    return [=](const std::wstring& file) {
      rewrite(file, change);
      kit::writeText(file + L".sha256", kit::sha256(kit::readBytes(file)) + "\r\n");
    };
  };
  const std::wstring header = L"Windows Registry Editor Version 5.00";
  const std::vector<Fault> faults = {
      {"an export cut short at a line's end", "SHA-256",
       [&](const std::wstring& file) {
         // Without its last line, which ends where the line before it ends.
         rewrite(file, [](const std::string& bytes) {
           return bytes.substr(0, bytes.rfind(utf16(L"\r\n"), bytes.size() - 6) + 4);
         });
       }},
      {"an export cut short inside a line, with its SHA-256", "cut short",
       withDigest([](const std::string& bytes) { return bytes.substr(0, bytes.size() - 6); })},
      {"an export with another header, which reg import rejects, with its SHA-256", "header",
       withDigest([&](std::string bytes) {
         const std::string from = utf16(header);
         return bytes.replace(bytes.find(from), from.size(), utf16(L"Windows Registry Editor Version 9.00"));
       })},
      // reg import skips such a line and still ends with status 0.
      {"an export with a value that reg import leaves out, with its SHA-256", "cannot be read",
       withDigest([](std::string bytes) {
         const std::string from = utf16(L"\"dword\"=dword:80000007");
         return bytes.replace(bytes.find(from), from.size(), utf16(L"\"dword\"=hex:zz"));
       })},
      {"a missing export", "missing", [](const std::wstring& file) { DeleteFileW(file.c_str()); }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    TearDown();
    SetUp();
    seed();
    KeyKeeper keeping = keeper();
    keeping.save();
    fault.plant(exportFile());
    const std::string planted = kit::readBytes(exportFile());
    const std::string plantedDigest = kit::readBytes(exportFile() + L".sha256");
    // As a trim left it: values gone, one added.
    RegDeleteTreeW(open(), L"sub one");
    set(L"", L"added by a step", REG_BINARY, "\x01");
    const KeyContent stepLeft = content();
    EXPECT_THAT(keeping.restore(), HasSubstr(fault.reason));
    EXPECT_EQ(kit::readBytes(exportFile()), planted);
    EXPECT_EQ(kit::readBytes(exportFile() + L".sha256"), plantedDigest);
    EXPECT_EQ(kit::differences(stepLeft, content()), "");
    EXPECT_TRUE(keeping.saved());
  }
}

TEST_F(KeyKeeperTest, AnImportThatFailsOrLeavesAValueOutIsSaidAndTheExportStays) {
  seed();
  const KeyContent before = content();
  const auto realImport = [](const std::wstring& file) { return kit::runProcess({L"reg", L"import", file}).status; };
  struct Import {
    const char* what;
    KeyKeeper::Importer importer;
    const char* reason;
  };
  const std::vector<Import> imports = {
      {"an import that fails", [](const std::wstring&) { return DWORD{1}; }, "exited with 1"},
      {"an import that leaves a value out",
       [&](const std::wstring& file) {
         const DWORD status = realImport(file);
         const HKEY key = open();
         RegDeleteValueW(key, L"multi");
         RegCloseKey(key);
         return status;
       },
       "the value \"multi\" is missing"},
  };
  for (const Import& import : imports) {
    SCOPED_TRACE(import.what);
    KeyKeeper keeping = keeper(import.importer);
    if (!keeping.saved()) keeping.save();
    const std::string exported = kit::readBytes(exportFile());
    EXPECT_THAT(keeping.restore(), HasSubstr(import.reason));
    EXPECT_EQ(kit::readBytes(exportFile()), exported);
    EXPECT_TRUE(keeping.saved());
  }
  // The export is whole: a good import puts everything back.
  EXPECT_EQ(keeper().restore(), "");
  EXPECT_EQ(kit::differences(before, content()), "");
}

TEST_F(KeyKeeperTest, AnExportThatNoRunPutBackIsNeverReplaced) {
  seed();
  KeyKeeper keeping = keeper();
  keeping.save();
  const std::string exported = kit::readBytes(exportFile());
  set(L"", L"changed since", REG_DWORD, std::string(4, '\0'));
  EXPECT_THROW(keeper().save(), std::runtime_error);
  EXPECT_EQ(kit::readBytes(exportFile()), exported);
}

// A text value with a NUL inside comes back from an export cut at the NUL:
// the kit must not start on a key it cannot put back as it was.
TEST_F(KeyKeeperTest, AKeyThatItsExportCannotHoldIsNeverTrimmed) {
  seed();
  set(L"", L"text with a NUL inside", REG_SZ, utf16(std::wstring(L"ab\0cd\0", 6)));
  KeyKeeper keeping = keeper();
  try {
    keeping.save();
    ADD_FAILURE() << "save() took an export that does not hold the key";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("text with a NUL inside"));
  }
  EXPECT_FALSE(keeping.saved());
}

}  // namespace
