#include "kit_keeper.h"

#include <algorithm>

#include "kit_step.h"

namespace kit {

namespace fs = std::filesystem;

std::wstring KeyKeeper::regPath() { return std::wstring(L"HKLM\\") + e2e::notifications::path(); }

bool KeyKeeper::exists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, e2e::notifications::path(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

std::vector<std::wstring> KeyKeeper::sortedNames() {
  if (!exists()) return {};
  std::vector<std::wstring> names = e2e::notifications::names();
  std::sort(names.begin(), names.end());
  return names;
}

void KeyKeeper::save() {
  absent_ = !exists();
  const std::wstring partial = exportFile_ + L".new";
  DeleteFileW(partial.c_str());
  if (!absent_) {
    const ProcessResult exported = runProcess({L"reg", L"export", regPath(), partial, L"/y"});
    if (exported.status != 0 || GetFileAttributesW(partial.c_str()) == INVALID_FILE_ATTRIBUTES) {
      throw std::runtime_error("reg export of the Notifications key failed (status " + std::to_string(exported.status) +
                               ")");
    }
  } else {
    writeText(partial, kAbsentMark);
  }
  if (!MoveFileExW(partial.c_str(), exportFile_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw std::runtime_error("the export of the Notifications key cannot be kept in " + fromWide(exportFile_));
  }
  names_ = sortedNames();
}

std::string KeyKeeper::restore() const {
  e2e::notifications::remove();
  if (!absent_) {
    const ProcessResult imported = runProcess({L"reg", L"import", exportFile_});
    if (imported.status != 0) return "reg import failed with status " + std::to_string(imported.status);
  }
  const std::vector<std::wstring> now = sortedNames();
  if (absent_ && exists()) return "the key, absent at the start, exists";
  if (now.size() != names_.size()) {
    return "the key holds " + std::to_string(now.size()) + " values, " + std::to_string(names_.size()) +
           " before the first step";
  }
  if (now != names_) return "the key's value names differ from those before the first step";
  return "";
}

bool KeyKeeper::loadSaved() {
  if (GetFileAttributesW(exportFile_.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  absent_ = readBytes(exportFile_) == kAbsentMark;
  return true;
}

void KeyKeeper::restoreSaved() const {
  e2e::notifications::remove();
  if (!absent_) runProcess({L"reg", L"import", exportFile_});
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
