#include "kit_state.h"

#include <windows.h>

#include <stdexcept>

#include "kit_process.h"

namespace kit {

std::vector<Change> ChangeMarker::leftOver() const {
  std::vector<Change> changes;
  const std::string text = readBytes(path_);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t space = line.find(' ');
    if (space != std::string::npos) changes.push_back({line.substr(0, space), line.substr(space + 1)});
  }
  return changes;
}

void ChangeMarker::add(const Change& change) {
  changes_.push_back(change);
  write();
}

void ChangeMarker::truncate(std::size_t first) {
  if (first < changes_.size()) changes_.resize(first);
  write();
}

void ChangeMarker::remove() {
  changes_.clear();
  DeleteFileW(path_.c_str());
}

// The whole list goes to a new file that then replaces the marker, so a run
// cut off while writing leaves the old list or the new one.
void ChangeMarker::write() const {
  std::string text;
  for (const Change& change : changes_) text += change.kind + " " + change.what + "\n";
  const std::wstring next = path_ + L".new";
  const HANDLE file =
      CreateFileW(next.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("the marker of the kit's changes cannot be written");
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  FlushFileBuffers(file);
  CloseHandle(file);
  if (!wrote || written != text.size() ||
      !MoveFileExW(next.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw std::runtime_error("the marker of the kit's changes cannot be written");
  }
}

}  // namespace kit
