// What the kit changes on the machine, kept in a marker file while the
// change lasts, so that a run that was cut off is undone by the next one.
#pragma once

#include <string>
#include <vector>

namespace kit {

// One change in progress: its kind ("task", "product", "user", "profile",
// "certificate", "zone", "subst", "share", "folder", "file") and what names
// it.
struct Change {
  std::string kind;
  std::string what;
};

class ChangeMarker {
 public:
  explicit ChangeMarker(std::wstring path) : path_(std::move(path)) {}

  // The changes that a run which ended without undoing them left.
  std::vector<Change> leftOver() const;
  // Notes a change before it is made; written through to the disk.
  void add(const Change& change);
  // Forgets the changes from position `first` on (they are undone).
  void truncate(std::size_t first);
  std::size_t size() const { return changes_.size(); }
  const std::vector<Change>& changes() const { return changes_; }
  // The run ended with everything undone.
  void remove();

 private:
  void write() const;

  std::wstring path_;
  std::vector<Change> changes_;
};

}  // namespace kit
