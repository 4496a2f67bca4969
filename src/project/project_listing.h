#pragma once
// The project listing's read of the vault: list_projects' projects, read
// through one open projects folder (each index opened by its name there, no
// path walked from the root) with a quick read of the members the listing
// shows, falling back to the whole reading for any index not in the plain
// shape. Each project also says whether its folder holds an overlay file, so
// that loading its workflow needs no second look.
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "project/project_model.h"

namespace orvik::project {

struct ListedProject {
  ProjectMeta meta;
  // The folder held no `workflow.overrides.md` when it was listed; false as
  // well when that could not be told.
  bool without_overlay = false;
};

// What list_projects gives, in its order, with the same warnings for the
// indexes it skips.
std::vector<ListedProject> list_listed_projects(const std::filesystem::path& vault_root);

}  // namespace orvik::project
