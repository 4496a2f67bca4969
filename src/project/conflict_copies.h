#pragma once
// Copies that a file-sync tool leaves beside a file it could not merge:
// Syncthing's "brief.sync-conflict-20261218-101500-ABCD123.md" and the
// "brief (Sam's conflicted copy 2026-12-18).md" form of Dropbox and
// Nextcloud. They sit in a project folder unnoticed until listed here; the
// user compares a copy with its original and keeps one of them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::project {

struct ConflictCopy {
  std::string name;      // the copy's file name
  std::string original;  // the file it is a copy of
  std::string tool;      // "syncthing" or "conflicted-copy"
  bool original_exists = false;
};

// The original's name when `name` is a conflict copy's.
std::optional<ConflictCopy> parse_conflict_copy_name(std::string_view name);

// The conflict copies among the project folder's files, by name.
std::vector<ConflictCopy> find_conflict_copies(const std::filesystem::path& project_dir);

struct ConflictComparison {
  ConflictCopy copy;
  // The texts; none for a missing file or one that is not UTF-8 text.
  std::optional<std::string> copy_text;
  std::optional<std::string> original_text;
};

// InvalidInputError "Invalid filename" for an unsafe name; NotFoundError
// when no conflict copy of that name is in the folder.
ConflictComparison compare_conflict_copy(const std::filesystem::path& project_dir,
                                         std::string_view name);

enum class KeepVersion { original, copy };

// Keeps one version under the original's name. The other is removed only
// with `remove_other`; otherwise it stays under the copy's name (keeping the
// copy swaps the two), so nothing is lost unless asked. Gives what changed.
struct ConflictResolution {
  bool original_replaced = false;
  bool copy_removed = false;
};
ConflictResolution resolve_conflict_copy(const std::filesystem::path& project_dir,
                                         std::string_view name, KeepVersion keep,
                                         bool remove_other);

}  // namespace orvik::project
