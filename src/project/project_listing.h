#pragma once
// The project listing's read of the vault: list_projects' projects, read
// through one open projects folder (each index opened by its name there, no
// path walked from the root) with a quick read of the members the listing
// shows, falling back to the whole reading for any index not in the plain
// shape. Each project also says whether its folder holds an overlay file, so
// that loading its workflow needs no second look, and, when asked, which
// conflict copies its folder holds.
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "project/folder_scans.h"
#include "project/project_model.h"

namespace orvik::project {

struct ListedProject {
  ProjectMeta meta;
  // The folder held no `workflow.overrides.md` when it was listed; false as
  // well when that could not be told.
  bool without_overlay = false;
  // Only when the listing was given folder scans.
  std::vector<ConflictCopy> conflict_copies;
};

// What list_projects gives, in its order, with the same warnings for the
// indexes it skips.
std::vector<ListedProject> list_listed_projects(const std::filesystem::path& vault_root);
// The same with each folder's conflict copies, its entries looked at through
// `scans` (read again only for a folder that changed).
std::vector<ListedProject> list_listed_projects(const std::filesystem::path& vault_root,
                                                FolderScans& scans);

}  // namespace orvik::project
