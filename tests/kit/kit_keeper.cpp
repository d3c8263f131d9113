#include "kit_keeper.h"

#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "kit_step.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAbsentMark = "absent\r\n";
constexpr const wchar_t* kExportHeader = L"Windows Registry Editor Version 5.00";

// Owns an open registry key.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY* put() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::string errorText(LSTATUS status) { return "error " + std::to_string(status); }

void readOpenKey(HKEY key, const std::wstring& name, KeyContent& content) {
  for (DWORD index = 0;; ++index) {
    DWORD nameSize = 0;
    DWORD dataSize = 0;
    LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nameSize,
                                      &dataSize, nullptr, nullptr);
    if (status != ERROR_SUCCESS)
      throw std::runtime_error("querying " + fromWide(name) + " failed: " + errorText(status));
    std::wstring valueName(nameSize + 1, L'\0');
    std::string data(dataSize, '\0');
    DWORD nameLength = nameSize + 1;
    DWORD type = 0;
    status = RegEnumValueW(key, index, valueName.data(), &nameLength, nullptr, &type,
                           reinterpret_cast<BYTE*>(data.data()), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_MORE_DATA) {  // a value grew since the query
      --index;
      continue;
    }
    if (status != ERROR_SUCCESS) {
      throw std::runtime_error("reading the values of " + fromWide(name) + " failed: " + errorText(status));
    }
    valueName.resize(nameLength);
    data.resize(dataSize);
    content.values[valueName] = {type, data};
  }
  for (DWORD index = 0;; ++index) {
    wchar_t subkey[256];
    DWORD length = 256;
    const LSTATUS status = RegEnumKeyExW(key, index, subkey, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) {
      throw std::runtime_error("reading the subkeys of " + fromWide(name) + " failed: " + errorText(status));
    }
    const std::wstring subkeyName(subkey, length);
    OpenKey opened;
    const LSTATUS opening = RegOpenKeyExW(key, subkeyName.c_str(), 0, KEY_READ, opened.put());
    if (opening != ERROR_SUCCESS) {
      throw std::runtime_error("opening " + fromWide(name + L"\\" + subkeyName) + " failed: " + errorText(opening));
    }
    readOpenKey(opened.get(), name + L"\\" + subkeyName, content.subkeys[subkeyName]);
  }
}

// Deletes every value and subkey of the open key that `kept` does not hold,
// and goes on into the subkeys it does; the failures, empty when none.
std::string deleteOthers(HKEY key, const std::wstring& name, const KeyContent& kept) {
  KeyContent found;
  readOpenKey(key, name, found);
  std::string failures;
  for (const auto& [value, ignored] : found.values) {
    if (kept.values.count(value) != 0) continue;
    const LSTATUS status = RegDeleteValueW(key, value.c_str());
    if (status != ERROR_SUCCESS) {
      failures +=
          "; deleting the value \"" + fromWide(value) + "\" of " + fromWide(name) + " failed: " + errorText(status);
    }
  }
  for (const auto& [subkey, content] : found.subkeys) {
    const auto wanted = kept.subkeys.find(subkey);
    if (wanted == kept.subkeys.end()) {
      const LSTATUS status = RegDeleteTreeW(key, subkey.c_str());
      if (status != ERROR_SUCCESS) {
        failures += "; RegDeleteTreeW of " + fromWide(name + L"\\" + subkey) + " failed: " + errorText(status);
      }
      continue;
    }
    OpenKey opened;
    const LSTATUS status = RegOpenKeyExW(key, subkey.c_str(), 0, KEY_READ | KEY_WRITE | DELETE, opened.put());
    if (status != ERROR_SUCCESS) {
      failures += "; opening " + fromWide(name + L"\\" + subkey) + " failed: " + errorText(status);
      continue;
    }
    failures += deleteOthers(opened.get(), name + L"\\" + subkey, wanted->second);
  }
  return failures;
}

// A quoted name or string of an export, from `at` (its opening quote) to its
// closing quote, with \\ and \" for a backslash and a quote; `at` is left
// after the closing quote.
std::optional<std::wstring> quoted(const std::wstring& line, std::size_t& at) {
  if (at >= line.size() || line[at] != L'"') return std::nullopt;
  std::wstring text;
  for (std::size_t i = at + 1; i < line.size(); ++i) {
    if (line[i] == L'\\' && i + 1 < line.size() && (line[i + 1] == L'\\' || line[i + 1] == L'"')) {
      text.push_back(line[++i]);
    } else if (line[i] == L'"') {
      at = i + 1;
      return text;
    } else {
      text.push_back(line[i]);
    }
  }
  return std::nullopt;
}

std::optional<unsigned> hexNumber(const std::wstring& text) {
  if (text.empty() || text.size() > 8 || text.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos) {
    return std::nullopt;
  }
  return static_cast<unsigned>(std::stoul(text, nullptr, 16));
}

// "aa,bb,..." (possibly nothing) as bytes.
std::optional<std::string> hexBytes(const std::wstring& list) {
  std::string bytes;
  if (list.empty()) return bytes;
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t comma = list.find(L',', start);
    if (comma == std::wstring::npos) comma = list.size();
    const std::wstring one = list.substr(start, comma - start);
    const std::optional<unsigned> byte = one.size() == 2 ? hexNumber(one) : std::nullopt;
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<char>(*byte));
    start = comma + 1;
  }
  return bytes;
}

std::string utf16Bytes(const std::wstring& text) {
  std::string bytes;
  for (const wchar_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
  return bytes;
}

// A value's data as an export writes it after the "=".
std::optional<KeyContent::Value> valueOf(const std::wstring& data) {
  if (!data.empty() && data.front() == L'"') {
    std::size_t at = 0;
    const std::optional<std::wstring> text = quoted(data, at);
    if (!text || at != data.size()) return std::nullopt;
    return KeyContent::Value{REG_SZ, utf16Bytes(*text + L'\0')};
  }
  if (data.rfind(L"dword:", 0) == 0) {
    const std::wstring digits = data.substr(6);
    const std::optional<unsigned> number = digits.size() == 8 ? hexNumber(digits) : std::nullopt;
    if (!number) return std::nullopt;
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((*number >> shift) & 0xFF));
    return KeyContent::Value{REG_DWORD, bytes};
  }
  DWORD type = REG_BINARY;
  std::size_t listStart = 0;
  if (data.rfind(L"hex:", 0) == 0) {
    listStart = 4;
  } else if (data.rfind(L"hex(", 0) == 0) {
    const std::size_t close = data.find(L"):", 4);
    const std::optional<unsigned> number =
        close == std::wstring::npos ? std::nullopt : hexNumber(data.substr(4, close - 4));
    if (!number) return std::nullopt;
    type = *number;
    listStart = close + 2;
  } else {
    return std::nullopt;
  }
  const std::optional<std::string> bytes = hexBytes(data.substr(listStart));
  if (!bytes) return std::nullopt;
  return KeyContent::Value{type, *bytes};
}

bool sameName(const std::wstring& first, const std::wstring& second) {
  return !RegistryNameLess()(first, second) && !RegistryNameLess()(second, first);
}

void writeFlushed(const std::wstring& path, const std::string& text) {
  const OwnedHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file.valid() || !WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size() || !FlushFileBuffers(file.get())) {
    throw std::runtime_error("writing " + fromWide(path) + " failed: error " + std::to_string(GetLastError()));
  }
}

// What another program wrote, flushed to the disk: FlushFileBuffers needs a
// handle that may write.
void flush(const std::wstring& path) {
  const OwnedHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || !FlushFileBuffers(file.get())) {
    throw std::runtime_error("flushing " + fromWide(path) + " to the disk failed: error " +
                             std::to_string(GetLastError()));
  }
}

// Deletes the key with its values and subkeys; empty once it is gone, else
// why it is not.
std::string deleteKey(const RegistryKey& key) {
  const LSTATUS deleted = RegDeleteTreeW(key.root, key.path.c_str());
  if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
    return "RegDeleteTreeW of " + fromWide(key.name()) + " failed: " + errorText(deleted);
  }
  if (readKey(key)) return fromWide(key.name()) + " is still there after RegDeleteTreeW";
  return "";
}

// Moved into place with write-through, so that the move is on the disk
// once it returns; never over an existing file.
void keep(const std::wstring& from, const std::wstring& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    throw std::runtime_error("keeping " + fromWide(to) + " failed: error " + std::to_string(GetLastError()));
  }
}

}  // namespace

bool RegistryNameLess::operator()(const std::wstring& first, const std::wstring& second) const {
  return CompareStringOrdinal(first.data(), static_cast<int>(first.size()), second.data(),
                              static_cast<int>(second.size()), TRUE) == CSTR_LESS_THAN;
}

std::optional<KeyContent> readKey(const RegistryKey& key) {
  OpenKey opened;
  const LSTATUS status = RegOpenKeyExW(key.root, key.path.c_str(), 0, KEY_READ, opened.put());
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS)
    throw std::runtime_error("opening " + fromWide(key.name()) + " failed: " + errorText(status));
  KeyContent content;
  readOpenKey(opened.get(), key.name(), content);
  return content;
}

KeyContent parseExport(const std::string& bytes, const RegistryKey& key) {
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xFE || bytes.size() % 2 != 0) {
    throw std::runtime_error("it is not UTF-16 with a byte-order mark, as reg export writes it");
  }
  std::wstring text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text.push_back(
        static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  std::vector<std::wstring> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  const auto refuse = [](std::size_t number, const std::string& why) {
    throw std::runtime_error("line " + std::to_string(number + 1) + ": " + why);
  };
  if (lines.empty() || lines.front() != kExportHeader) refuse(0, "not the header of reg export");
  // An export ends with its line feed: a last line without one was cut short.
  if (text.empty() || text.back() != L'\n') refuse(lines.size() - 1, "the export ends inside a line (cut short)");
  KeyContent content;
  KeyContent* section = nullptr;
  bool sawKey = false;
  for (std::size_t number = 1; number < lines.size(); ++number) {
    std::wstring line = lines[number];
    if (line.empty()) continue;
    if (line.front() == L'[') {
      if (line.back() != L']') refuse(number, "a section that does not end with ]");
      const std::wstring name = line.substr(1, line.size() - 2);
      if (sameName(name, key.name())) {
        if (sawKey) refuse(number, "the key's section twice");
        section = &content;
        sawKey = true;
        continue;
      }
      if (!sawKey || name.size() <= key.name().size() + 1 || !sameName(name.substr(0, key.name().size()), key.name()) ||
          name[key.name().size()] != L'\\') {
        refuse(number, "a section of another key than " + fromWide(key.name()));
      }
      section = &content;
      const std::wstring below = name.substr(key.name().size() + 1);
      for (std::size_t start = 0; start <= below.size();) {
        std::size_t slash = below.find(L'\\', start);
        if (slash == std::wstring::npos) slash = below.size();
        section = &section->subkeys[below.substr(start, slash - start)];
        start = slash + 1;
      }
      continue;
    }
    if (section == nullptr) refuse(number, "a value before the key's section");
    // A list of bytes goes on in the next line after ",\" and two blanks.
    std::size_t first = number;
    while (!line.empty() && line.back() == L'\\' && line.size() >= 2 && line[line.size() - 2] == L',') {
      if (number + 1 >= lines.size() || lines[number + 1].rfind(L"  ", 0) != 0) {
        refuse(number, "a list of bytes that breaks off (cut short)");
      }
      line.pop_back();
      line += lines[++number].substr(2);
    }
    std::wstring name;
    std::size_t at = 0;
    if (line.rfind(L"@=", 0) == 0) {
      at = 1;
    } else {
      const std::optional<std::wstring> quotedName = quoted(line, at);
      if (!quotedName) refuse(first, "a value whose name cannot be read");
      name = *quotedName;
    }
    if (at >= line.size() || line[at] != L'=') refuse(first, "a value without =");
    const std::optional<KeyContent::Value> value = valueOf(line.substr(at + 1));
    if (!value) refuse(first, "the data of the value \"" + fromWide(name) + "\" cannot be read");
    if (!section->values.emplace(name, *value).second) refuse(first, "the value \"" + fromWide(name) + "\" twice");
  }
  if (!sawKey) throw std::runtime_error("it holds no section of " + fromWide(key.name()));
  return content;
}

namespace {

void collectDifferences(const KeyContent& expected, const KeyContent& found, const std::string& where,
                        std::vector<std::string>& out) {
  for (const auto& [name, value] : expected.values) {
    const auto other = found.values.find(name);
    const std::string what = "the value \"" + fromWide(name) + "\"" + where;
    if (other == found.values.end()) {
      out.push_back(what + " is missing");
    } else if (other->second.type != value.type) {
      out.push_back(what + " has type " + std::to_string(other->second.type) + ", expected " +
                    std::to_string(value.type));
    } else if (other->second.data != value.data) {
      out.push_back(what + " holds other data (" + std::to_string(other->second.data.size()) + " bytes, expected " +
                    std::to_string(value.data.size()) + ")");
    }
  }
  for (const auto& [name, ignored] : found.values) {
    if (expected.values.count(name) == 0)
      out.push_back("the value \"" + fromWide(name) + "\"" + where + " is not in the export");
  }
  for (const auto& [name, content] : expected.subkeys) {
    const auto other = found.subkeys.find(name);
    const std::string below = " of the subkey " + fromWide(name) + where;
    if (other == found.subkeys.end()) {
      out.push_back("the subkey " + fromWide(name) + where + " is missing");
    } else {
      collectDifferences(content, other->second, below, out);
    }
  }
  for (const auto& [name, ignored] : found.subkeys) {
    if (expected.subkeys.count(name) == 0)
      out.push_back("the subkey " + fromWide(name) + where + " is not in the export");
  }
}

}  // namespace

std::string differences(const KeyContent& expected, const KeyContent& found) {
  std::vector<std::string> all;
  collectDifferences(expected, found, "", all);
  constexpr std::size_t kNamed = 5;
  std::string text;
  for (std::size_t i = 0; i < all.size() && i < kNamed; ++i) text += (i == 0 ? "" : "; ") + all[i];
  if (all.size() > kNamed) text += "; and " + std::to_string(all.size() - kNamed) + " more";
  return text;
}

std::string sha256(const std::string& bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32];
  const bool hashed = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
                      BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
                      BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                     static_cast<ULONG>(bytes.size()), 0) == 0 &&
                      BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!hashed) throw std::runtime_error("BCrypt's SHA-256 failed");
  std::string text;
  for (const unsigned char byte : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    text += two;
  }
  return text;
}

KeyKeeper::KeyKeeper(RegistryKey key, std::wstring exportFile, Importer importer)
    : key_(std::move(key)), exportFile_(std::move(exportFile)), importer_(std::move(importer)) {
  if (!importer_) {
    importer_ = [](const std::wstring& file) { return runProcess({L"reg", L"import", file}).status; };
  }
}

RegistryKey KeyKeeper::notifications() {
  return {HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE", e2e::notifications::path()};
}

RegistryKey KeyKeeper::policy() { return {HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE", e2e::policy::path()}; }

bool KeyKeeper::saved() const { return fileExists(exportFile_) || fileExists(digestFile()); }

void KeyKeeper::save() {
  if (saved()) {
    throw std::runtime_error("an export of the key that no run has put back is in " + fromWide(exportFile_) + ": " +
                             byHand());
  }
  const std::wstring partial = exportFile_ + L".new";
  const std::wstring partialDigest = digestFile() + L".new";
  DeleteFileW(partial.c_str());
  DeleteFileW(partialDigest.c_str());
  const std::optional<KeyContent> before = readKey(key_);
  std::string bytes = kAbsentMark;
  if (before) {
    const ProcessResult exported = runProcess({L"reg", L"export", key_.name(), partial, L"/y"});
    if (exported.status != 0 || !fileExists(partial)) {
      throw std::runtime_error("reg export of " + fromWide(key_.name()) + " failed with status " +
                               std::to_string(exported.status) + " (output: " + fromWide(exported.outputFile) + ")");
    }
    // reg.exe's writes may still be in the cache: on the disk before the
    // export counts.
    flush(partial);
    bytes = readBytes(partial);
    KeyContent held;
    try {
      held = parseExport(bytes, key_);
    } catch (const std::exception& error) {
      throw std::runtime_error("the export of " + fromWide(key_.name()) + " cannot be read back (" + error.what() +
                               "), so the kit cannot put the key back: nothing was changed");
    }
    const std::string differ = differences(*before, held);
    if (!differ.empty()) {
      throw std::runtime_error("the export of " + fromWide(key_.name()) + " does not hold the key as it is (" + differ +
                               "), so the kit cannot put the key back: nothing was changed");
    }
  } else {
    writeFlushed(partial, bytes);
  }
  writeFlushed(partialDigest, sha256(bytes) + "\r\n");
  keep(partial, exportFile_);
  keep(partialDigest, digestFile());
  count_ = before ? before->values.size() : 0;
  existed_ = before.has_value();
}

std::string KeyKeeper::restore() const {
  try {
    if (!fileExists(exportFile_)) return "its export " + fromWide(exportFile_) + " is missing";
    if (!fileExists(digestFile())) {
      return "the SHA-256 of its export is missing (" + fromWide(digestFile()) + "), so the export cannot be checked";
    }
    const std::string bytes = readBytes(exportFile_);
    std::string digest = readBytes(digestFile());
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
    if (sha256(bytes) != digest) {
      return "its export " + fromWide(exportFile_) +
             " is not the one the kit wrote (its SHA-256 differs from the one beside it): it may have been cut "
             "short or changed";
    }
    if (bytes == kAbsentMark) {
      const std::string left = deleteKey(key_);
      return left.empty() ? "" : left + " (it was absent before the first step)";
    }
    KeyContent expected;
    try {
      expected = parseExport(bytes, key_);
    } catch (const std::exception& error) {
      return "its export " + fromWide(exportFile_) + " cannot be read (" + error.what() + ")";
    }
    const DWORD imported = importer_(exportFile_);
    if (imported != 0) return "reg import of " + fromWide(exportFile_) + " exited with " + std::to_string(imported);
    OpenKey opened;
    const LSTATUS opening = RegOpenKeyExW(key_.root, key_.path.c_str(), 0, KEY_READ | KEY_WRITE | DELETE, opened.put());
    if (opening != ERROR_SUCCESS) return "after reg import the key cannot be opened: " + errorText(opening);
    const std::string failures = deleteOthers(opened.get(), key_.name(), expected);
    if (!failures.empty()) return "deleting what the export does not hold failed" + failures;
    const std::optional<KeyContent> now = readKey(key_);
    if (!now) return "after reg import there is no key";
    const std::string differ = differences(expected, *now);
    if (!differ.empty()) return "after the restore the key differs from its export: " + differ;
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

std::string KeyKeeper::removeKey() const {
  if (!saved()) return "no export of " + fromWide(key_.name()) + " is kept, so the key was not deleted";
  try {
    return deleteKey(key_);
  } catch (const std::exception& error) {
    return error.what();
  }
}

void KeyKeeper::forget() const {
  DeleteFileW(exportFile_.c_str());
  DeleteFileW(digestFile().c_str());
}

std::string KeyKeeper::byHand() const {
  const std::string exported = fromWide(exportFile_);
  return "The export " + exported +
         " stays: nothing of the kit deletes it until the key is put back from it. To put the key back by hand, "
         "from an elevated prompt: check that certutil -hashfile \"" +
         exported + "\" SHA256 prints the SHA-256 in " + fromWide(digestFile()) + ", then reg import \"" + exported +
         "\" and delete the values and subkeys that the export does not hold. Or mend what is named above and run "
         "the kit again, which puts the key back from the export before its first step";
}

namespace {

// The profile of the user whose SID is `sid`: the user first (a profile in
// use cannot go), then the profile through DeleteProfileW, which Wine 8's
// userenv.dll does not export: it is looked up, never imported.
void deleteProfile(const std::wstring& sid) {
  PSID binary = nullptr;
  if (ConvertStringSidToSidW(sid.c_str(), &binary)) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, binary, name, &nameLength, domain, &domainLength, &use)) {
      runProcess({L"net", L"user", std::wstring(name, nameLength), L"/delete"});
    }
    LocalFree(binary);
  }
  using DeleteProfile = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR);
  const HMODULE userenv = LoadLibraryW(L"userenv.dll");
  const auto deleteProfileW =
      userenv == nullptr
          ? nullptr
          : reinterpret_cast<DeleteProfile>(reinterpret_cast<void*>(GetProcAddress(userenv, "DeleteProfileW")));
  if (deleteProfileW == nullptr) {
    std::printf("    DeleteProfileW is not there: the profile of %s stays\n", fromWide(sid).c_str());
  } else {
    // The profile may stay loaded a little while after the user's last
    // process ends.
    DWORD error = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (deleteProfileW(sid.c_str(), nullptr, nullptr)) {
        error = 0;
        break;
      }
      error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) break;
      Sleep(500);
    }
    if (error != 0 && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      std::printf("    DeleteProfileW of %s failed: error %lu\n", fromWide(sid).c_str(), error);
    }
  }
  if (userenv != nullptr) FreeLibrary(userenv);
}

}  // namespace

void noteProfile(Kit& kit, const std::wstring& user) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  wchar_t domain[256];
  DWORD domainLength = 256;
  SID_NAME_USE use;
  wchar_t* text = nullptr;
  if (!LookupAccountNameW(nullptr, user.c_str(), sid, &sidSize, domain, &domainLength, &use) ||
      !ConvertSidToStringSidW(sid, &text)) {
    throw std::runtime_error("the SID of the user " + fromWide(user) + " cannot be had: error " +
                             std::to_string(GetLastError()));
  }
  const std::string sidText = fromWide(text);
  LocalFree(text);
  kit.note("profile", sidText);
}

void undo(const Change& change, const Kit& kit, const char* verb) {
  std::printf("  %s: %s %s\n", verb, change.kind.c_str(), change.what.c_str());
  const std::wstring what = wide(change.what);
  if (change.kind == "task") {
    runProcess({L"schtasks", L"/End", L"/TN", what});
    runProcess({L"schtasks", L"/Delete", L"/TN", what, L"/F"});
  } else if (change.kind == "product") {
    runProcess({L"msiexec", L"/x", what, L"/qn"});
  } else if (change.kind == "user") {
    runProcess({L"net", L"user", what, L"/delete"});
  } else if (change.kind == "profile") {
    deleteProfile(what);
  } else if (change.kind == "certificate") {
    runProcess({L"certutil", L"-delstore", L"Root", what});
    runProcess({L"certutil", L"-delstore", L"TrustedPublisher", what});
  } else if (change.kind == "zone") {
    runProcess({L"tzutil", L"/s", what});
  } else if (change.kind == "subst") {
    runProcess({L"subst", what, L"/d"});
  } else if (change.kind == "share") {
    runProcess({L"net", L"share", what, L"/delete", L"/y"});
  } else if (change.kind == "folder") {
    support::removeTree(fs::path(what));
  } else if (change.kind == "file") {
    DeleteFileW(what.c_str());
  }
  (void)kit;
}

void undoFrom(ChangeMarker& marker, std::size_t first, const Kit& kit) {
  const std::vector<Change> changes = marker.changes();
  for (std::size_t i = changes.size(); i-- > first;) undo(changes[i], kit);
  marker.truncate(first);
}

}  // namespace kit
