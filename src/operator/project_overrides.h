#pragma once
// A project's own changes to its pinned workflow, stage by stage (the
// overlay), and moving the project to another published version.
#include <optional>
#include <string>
#include <vector>

#include "core/yaml_value.h"
#include "operator/app_state.h"
#include "operator/project_access.h"
#include "workflow/workflow_upgrade.h"

namespace orvik::operator_app {

struct OverrideList {
  std::optional<std::string> override_version;  // none without a version pin
  std::vector<std::string> stage_ids;           // sorted
};
OverrideList list_overrides(const ProjectContext& project);

// Writes the stage's entry whole; needs a version pin (ConflictError). A
// field naming an artifact path outside the project folder is refused as a
// RequestValidationError under {"body", "fields"}; an overlay made for
// another pin as a ConflictError. Gives the pinned version. Recorded in the
// vault's history as a change of its own.
std::string save_override(AppState& state, const ProjectContext& project,
                          const std::string& stage_id, const core::Mapping& fields);

void clear_override(AppState& state, const ProjectContext& project, const std::string& stage_id);

struct UpgradePreview {
  std::string from_version;
  std::string to_version;
  std::vector<workflow::StageChange> stages_changed;
  std::vector<std::string> overlay_conflicts;  // overridden stages the target lacks
};
// Needs a version pin (ConflictError); a target that does not load is a
// LookupError naming it.
UpgradePreview upgrade_preview(const ProjectContext& project, const std::string& to);

// Re-pins the project to `to` and relabels its overlay; refused
// (ConflictError) when the project's current stage is missing from `to`.
// Gives the new reference.
std::string upgrade_project(AppState& state, const ProjectContext& project, const std::string& to);

}  // namespace orvik::operator_app
