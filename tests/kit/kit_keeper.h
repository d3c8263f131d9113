// The Notifications key, exported before the first step and put back after
// every one, and the undo of each change the kit notes in its marker.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "kit_state.h"

namespace kit {

struct Kit;

// The Notifications key, exported before the first step and put back after
// every one.
class KeyKeeper {
 public:
  explicit KeyKeeper(std::wstring exportFile) : exportFile_(std::move(exportFile)) {}

  static std::wstring regPath();
  static bool exists();
  static std::vector<std::wstring> sortedNames();

  // Exports the key (or notes that there is none) and remembers its names.
  // The export becomes the one a later run puts back only once it is whole.
  void save();
  // Puts the exported key back; the text of what differs after, empty when
  // it is whole again.
  std::string restore() const;
  // For a run that was cut off: whether its export is there to put back.
  bool loadSaved();
  void restoreSaved() const;
  std::size_t count() const { return names_.size(); }

 private:
  static constexpr const char* kAbsentMark = "absent\r\n";

  std::wstring exportFile_;
  bool absent_ = false;
  std::vector<std::wstring> names_;
};

// Undoes one change; every undo may run for a change that is already gone.
void undo(const Change& change, const Kit& kit, const char* verb = "cleaning up");
void undoFrom(ChangeMarker& marker, std::size_t first, const Kit& kit);

}  // namespace kit
