#pragma once
// What a project folder's own entries tell the listing and the detail: the
// conflict copies a sync tool left there and whether a workflow overlay file
// is there. Adding, removing or renaming a file changes the folder's
// modification time, so a folder that looks as it did when it was last read
// is not read again: an unchanged folder costs one stat. Not kept: folders
// changed within the settle time of their reading (a later change in the
// same clock tick would not show) and folders where a link decides the
// answer (its target may change while the folder stays the same).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/file_identity.h"
#include "project/conflict_copies.h"

namespace orvik::project {

struct FolderScan {
  // No `workflow.overrides.md` in the folder (a link followed, as the
  // overlay's reader looks); false as well when that could not be told.
  bool without_overlay = false;
  // The conflict copies that are regular files (links followed), by name;
  // `original_exists` is not looked at.
  std::vector<ConflictCopy> copies;
};

class FolderScans {
 public:
  explicit FolderScans(std::chrono::nanoseconds settle = core::SETTLE_TIME);

  // The folder `name` inside the open folder `parent` (AT_FDCWD and a path
  // for any folder). Safe to call from several threads at once.
  FolderScan scan(int parent, const char* name);
  FolderScan scan(const std::filesystem::path& folder);

 private:
  struct Key {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<std::uint64_t>()(key.inode ^ (key.device << 40));
    }
  };
  struct Kept {
    core::FileIdentity folder;
    bool without_overlay;
    std::shared_ptr<const std::vector<ConflictCopy>> copies;  // none for a folder without any
  };

  std::chrono::nanoseconds settle_;
  std::mutex mutex_;
  std::unordered_map<Key, Kept, KeyHash> kept_;
};

}  // namespace orvik::project
