// The keys kept safe across the kit's steps (the Notifications key, and
// hivetrim's policy key, an administrator's), and the undo of each change
// the kit notes in its marker.
//
// A key is exported before the first step (reg export, flushed to disk,
// checked against the key value by value) with its SHA-256 beside it, and
// put back from it: reg import over the key as the steps left it, then
// whatever the export does not hold deleted, then the key checked against
// the export. The key is never deleted first, and no path deletes or
// replaces an export that has not been put back and checked. The
// Notifications key is put back after every step; the policy key is
// deleted once its export is kept, so that every step runs without
// policy, deleted again after every step, and put back after the last.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "kit_state.h"

namespace kit {

struct Kit;

// Registry names compare as the registry compares them, without regard to
// letter case.
struct RegistryNameLess {
  bool operator()(const std::wstring& first, const std::wstring& second) const;
};

// A key's whole content: every value's type and data, and every subkey's
// content.
struct KeyContent {
  struct Value {
    DWORD type = REG_NONE;
    std::string data;  // the bytes as the registry holds them
    bool operator==(const Value& other) const { return type == other.type && data == other.data; }
  };
  std::map<std::wstring, Value, RegistryNameLess> values;
  std::map<std::wstring, KeyContent, RegistryNameLess> subkeys;
};

// A key by its root, the root's name as reg.exe and its exports write it
// (HKEY_LOCAL_MACHINE), and its path below the root.
struct RegistryKey {
  HKEY root = nullptr;
  std::wstring rootName;
  std::wstring path;
  std::wstring name() const { return rootName + L"\\" + path; }
};

// The key's content; nullopt when there is no such key. Throws
// std::runtime_error when it cannot be read.
std::optional<KeyContent> readKey(const RegistryKey& key);
// The content that an export in reg export's format (UTF-16 with its
// byte-order mark) holds for `key` and its subkeys. Throws
// std::runtime_error, naming the line, for anything else: another header,
// another key, a line it cannot read, a file cut short in a line.
KeyContent parseExport(const std::string& bytes, const RegistryKey& key);
// What differs between the content expected and the content found, value by
// value and subkey by subkey; empty when nothing does.
std::string differences(const KeyContent& expected, const KeyContent& found);
// The SHA-256 of `bytes`, in lowercase hexadecimal.
std::string sha256(const std::string& bytes);

class KeyKeeper {
 public:
  // Puts an export back over the key, as reg import does; its status.
  using Importer = std::function<DWORD(const std::wstring& exportFile)>;

  // The export is kept in `exportFile`, its SHA-256 in `exportFile`.sha256.
  // Without an importer, reg import.
  KeyKeeper(RegistryKey key, std::wstring exportFile, Importer importer = {});
  static RegistryKey notifications();
  // HKEY_LOCAL_MACHINE\SOFTWARE\Policies\hivetrim, whose values set
  // every run of hivetrim on the machine.
  static RegistryKey policy();

  // Whether an export is there (or its SHA-256) that no run has put back
  // and checked: a run was cut off, or could not put the key back.
  bool saved() const;
  // Exports the key, flushes the export to disk and checks it against the
  // key, then keeps it and its SHA-256, each moved into place with
  // write-through. Throws std::runtime_error, changing nothing of the key,
  // when any of it fails or an earlier export is still there.
  void save();
  // Puts the key back as the export holds it; empty once the key is checked
  // whole, else why it is not. The export stays either way. An export that
  // is missing, not the one the kit wrote, or that cannot be read, leaves
  // the key as it is.
  std::string restore() const;
  // Deletes the key, once its export is kept: empty once the key is gone,
  // else why it is not. Without a kept export it deletes nothing.
  std::string removeKey() const;
  // Deletes the export and its SHA-256, once the key is put back and checked.
  void forget() const;
  // How to put the key back by hand from the export.
  std::string byHand() const;
  const RegistryKey& key() const { return key_; }
  const std::wstring& exportFile() const { return exportFile_; }
  std::wstring digestFile() const { return exportFile_ + L".sha256"; }
  // The values of the key when it was saved, and whether there was a key.
  std::size_t count() const { return count_; }
  bool existed() const { return existed_; }

 private:
  RegistryKey key_;
  std::wstring exportFile_;
  Importer importer_;
  std::size_t count_ = 0;
  bool existed_ = false;
};

// Notes the profile of the local user `user`, just made, so that it is
// deleted with the user: Windows makes the folder at the user's first logon
// and keeps it after net user /delete.
void noteProfile(Kit& kit, const std::wstring& user);
// Undoes one change; every undo may run for a change that is already gone.
void undo(const Change& change, const Kit& kit, const char* verb = "cleaning up");
// Undoes the marker's changes from position `first` on, the latest first.
void undoFrom(ChangeMarker& marker, std::size_t first, const Kit& kit);

}  // namespace kit
