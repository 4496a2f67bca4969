#pragma once
// Which projects pin a published workflow version. Only this layer reads
// project indexes; the version operations of the workflow layer take the
// answer as their PinnedProjects lookup.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "workflow/workflow_versioning.h"

namespace orvik::project {

// Slugs of the projects whose index pins `<workflow_id>@<version>` exactly,
// sorted. Hidden folders and tombstones are skipped, closed and untagged
// projects count, and an unreadable index is skipped silently: it never
// blocks a deletion.
std::vector<std::string> pinned_projects(const std::filesystem::path& vault_root,
                                         const std::string& workflow_id,
                                         const std::string& version);

// Every version of one workflow that some project pins, with the pinning
// slugs sorted, from a single pass over the project indexes (the same rules
// as pinned_projects).
std::map<std::string, std::vector<std::string>> pins_by_version(const std::filesystem::path& vault_root,
                                                                const std::string& workflow_id);

// pinned_projects for the projects of one vault.
workflow::PinnedProjects pins_in(std::filesystem::path vault_root);

}  // namespace orvik::project
