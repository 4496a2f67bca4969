/*
 * Compares two loaded workflows stage by stage and fits a project's overlay file to a new version.
 * diff_versions indexes both sides by stage id and reports what differs, while overlay_conflicts
 * walks the overlay's entries and keeps the ids the target has no stage for. Both only return
 * findings; relabel_overrides is the step that changes the overlay on disk.
 */
#include "workflow/workflow_upgrade.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "core/front_matter.h"
#include "workflow/workflow_overrides.h"

namespace fs = std::filesystem;

namespace orvik::workflow {

namespace {

std::string_view to_string(StageChangeKind kind) {
  switch (kind) {
    case StageChangeKind::added:
      return "added";
    case StageChangeKind::removed:
      return "removed";
    case StageChangeKind::modified:
      // Leaves the switch for the return below, which also covers a value outside the enum.
      break;
  }
  return "modified";
}

// Sorted by id, which the answer's groups are.
std::map<std::string, const Stage*> stages_by_id(const Workflow& workflow) {
  // The pointers lead into `workflow.stages`, so the workflow must outlive the map. When two
  // stages share an id, emplace keeps the first and ignores the later one.
  std::map<std::string, const Stage*> stages;
  for (const auto& stage : workflow.stages) stages.emplace(stage.id, &stage);
  return stages;
}

std::vector<std::string> changed_fields(const Stage& current, const Stage& target) {
  std::vector<std::string> fields;
  if (current.prompt != target.prompt) fields.emplace_back("prompt");
  if (current.operator_inputs != target.operator_inputs) fields.emplace_back("operator_inputs");
  if (current.goal != target.goal) fields.emplace_back("goal");
  // Inputs and outputs share one label, so a stage where both differ still lists it once.
  if (current.artifact_inputs != target.artifact_inputs ||
      current.artifact_outputs != target.artifact_outputs) {
    fields.emplace_back("artifacts");
  }
  return fields;
}

bool has_stage(const Workflow& workflow, const std::string& stage_id) {
  return std::any_of(workflow.stages.begin(), workflow.stages.end(),
                     [&](const Stage& stage) { return stage.id == stage_id; });
}

}  // namespace

core::Json to_json(const StageChange& change) {
  return core::Json{{"stage_id", change.stage_id},
                    {"change", std::string(to_string(change.change))},
                    {"field_changes", change.field_changes}};
}

std::vector<StageChange> diff_versions(const Workflow& current, const Workflow& target) {
  const auto from = stages_by_id(current);
  const auto to = stages_by_id(target);
  std::vector<StageChange> changes;
  // Three passes produce the promised group order, and walking a map gives each group its order by
  // id. With stages a and b now, b and c in the target, and a new goal for b, the result is c
  // added, a removed, b modified with `goal`.
  for (const auto& [id, stage] : to) {
    if (!from.contains(id)) changes.push_back({id, StageChangeKind::added, {}});
  }
  for (const auto& [id, stage] : from) {
    if (!to.contains(id)) changes.push_back({id, StageChangeKind::removed, {}});
  }
  for (const auto& [id, stage] : from) {
    const auto found = to.find(id);
    if (found == to.end()) continue;
    auto fields = changed_fields(*stage, *found->second);
    if (!fields.empty()) changes.push_back({id, StageChangeKind::modified, std::move(fields)});
  }
  return changes;
}

std::vector<std::string> overlay_conflicts(const fs::path& project_dir,
                                           const std::string& pinned_version,
                                           const Workflow& target) {
  std::vector<std::string> conflicts;
  const auto overrides = load_overrides(project_dir, pinned_version);
  if (!overrides) return conflicts;
  for (const auto& entry : overrides->stages) {
    if (!has_stage(target, entry.first)) conflicts.push_back(entry.first);
  }
  return conflicts;
}

void relabel_overrides(const fs::path& project_dir, const std::string& version) {
  const fs::path path = project_dir / OVERRIDE_FILENAME;
  std::error_code error;
  // With an error code, a failed check yields false instead of throwing, so a path that cannot be
  // examined is treated as no overlay.
  if (!fs::exists(path, error)) return;
  core::rewrite_front_matter(path, core::Mapping{{"override_version", version}});
}

}  // namespace orvik::workflow
