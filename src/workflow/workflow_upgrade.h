#pragma once
// Moving a project from one pinned version to another: what changes between
// the two versions stage by stage, which overlay entries the target would
// leave without a stage, and relabelling the overlay for the new pin.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "workflow/models.h"

namespace orvik::workflow {

enum class StageChangeKind { added, removed, modified };

struct StageChange {
  std::string stage_id;
  StageChangeKind change = StageChangeKind::modified;
  // prompt, operator_inputs, goal, artifacts; empty for added and removed.
  std::vector<std::string> field_changes;
  bool operator==(const StageChange&) const = default;
};

// stage_id, change, field_changes.
core::Json to_json(const StageChange& change);

// Added stages, then removed ones, then modified ones, each group sorted by
// id. Names, gate flags and capability packs are not compared.
std::vector<StageChange> diff_versions(const Workflow& current, const Workflow& target);

// The ids of the overlay entries, in the file's order, that `target` lacks;
// none without an overlay. The overlay is read for `pinned_version` and
// throws as load_overrides does.
std::vector<std::string> overlay_conflicts(const std::filesystem::path& project_dir,
                                           const std::string& pinned_version,
                                           const Workflow& target);

// Sets the overlay's `override_version`, keeping every entry, key and the
// body; does nothing when the project has no overlay.
void relabel_overrides(const std::filesystem::path& project_dir, const std::string& version);

}  // namespace orvik::workflow
