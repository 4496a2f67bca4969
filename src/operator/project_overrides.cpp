/*
 * Reads and edits the stage overlay kept in a project's folder, and moves the project from one
 * published workflow version to another. Most of it hangs on the version pin in the project's
 * index: listing answers without one, while saving, previewing and upgrading refuse. Preview and
 * upgrade load the same pair of versions, so both fail alike on a target that does not load. The
 * writers change the project's files first and record the change in the vault last, so a throw on
 * the way leaves no entry for unfinished work.
 */
#include "operator/project_overrides.h"

#include <algorithm>

#include "core/errors.h"
#include "core/quoting.h"
#include "operator/vault_changes.h"
#include "project/project_model.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_resolver.h"

namespace orvik::operator_app {

namespace {

constexpr const char* kNoRef = "Project has no workflow_ref";
constexpr const char* kOverridesNeedPin =
    "Overrides require a version pin (run migration first if legacy)";
constexpr const char* kUpgradeNeedsPin = "Only version-pinned projects can be upgraded";

// A missing reference and one that does not parse both come out as nullopt, so that listing can
// answer with an empty list where require_version_pin would throw.
std::optional<workflow::ParsedRef> parsed_or_none(const std::optional<std::string>& ref) {
  if (!ref) return std::nullopt;
  try {
    return workflow::parse_ref(*ref);
  } catch (const workflow::WorkflowRefError&) {
    return std::nullopt;
  }
}

// The project's reference when it pins a version; else a ConflictError with
// `refusal` (or the missing or unparsable reference's own message).
workflow::ParsedRef require_version_pin(const ProjectContext& project, const char* refusal) {
  const auto ref = project::workflow_ref_of(project.index());
  if (!ref) throw core::ConflictError(kNoRef);
  workflow::ParsedRef parsed;
  try {
    parsed = workflow::parse_ref(*ref);
  } catch (const workflow::WorkflowRefError& error) {
    throw core::ConflictError(error.what());
  }
  if (parsed.kind != workflow::RefKind::version) throw core::ConflictError(refusal);
  return parsed;
}

// `current` has passed require_version_pin, and the code below dereferences its version without a
// further check.
struct UpgradePair {
  workflow::ParsedRef current;
  std::string target_ref;
  workflow::Workflow from;
  workflow::Workflow to;
};

// Both versions as published.
UpgradePair load_upgrade_pair(const ProjectContext& project, const std::string& to) {
  UpgradePair pair{require_version_pin(project, kUpgradeNeedsPin), "", {}, {}};
  // Only the version part changes: with a pin of flow@v2 and `to` = v3 this gives flow@v3.
  pair.target_ref = pair.current.workflow_id + "@" + to;
  const auto& vault_root = project.config.vault_root;
  try {
    pair.from =
        workflow::load_ref(pair.current.workflow_id + "@" + *pair.current.version, vault_root);
    pair.to = workflow::load_ref(pair.target_ref, vault_root);
  } catch (const workflow::WorkflowRefError& error) {
    throw core::LookupError(pair.target_ref, error.what());
  }
  return pair;
}

bool has_stage(const workflow::Workflow& workflow, const std::string& stage_id) {
  return std::any_of(workflow.stages.begin(), workflow.stages.end(),
                     [&](const workflow::Stage& stage) { return stage.id == stage_id; });
}

}  // namespace

OverrideList list_overrides(const ProjectContext& project) {
  const auto pin = parsed_or_none(project::workflow_ref_of(project.index()));
  // No pin gives neither version nor stages; a pin without an overlay gives the pinned version and
  // no stages.
  if (!pin || pin->kind != workflow::RefKind::version) return {};
  // A broken overlay here is a fault of the vault, not of the request.
  const auto overrides = core::invalid_input_as_stored_data_fault(
      [&] { return workflow::load_overrides(project.folder, *pin->version); });
  if (!overrides) return {*pin->version, {}};
  // The version shown is the one the overlay was made for, which can differ from the pin.
  OverrideList list{overrides->override_version, {}};
  for (const auto& entry : overrides->stages) list.stage_ids.push_back(entry.first);
  std::sort(list.stage_ids.begin(), list.stage_ids.end());
  return list;
}

std::string save_override(AppState& state, const ProjectContext& project,
                          const std::string& stage_id, const core::Mapping& fields) {
  // Checked before the fields, so an unpinned project answers with the conflict even when the
  // fields are bad too.
  const auto pin = require_version_pin(project, kOverridesNeedPin);
  try {
    workflow::check_override_fields(fields);
  } catch (const core::ValidationError& broken) {
    throw core::RequestValidationError(broken, {"body", "fields"});
  }
  // A separate try block: a ValidationError thrown while saving is not blamed on the request's
  // fields.
  try {
    workflow::save_override(project.folder, *pin.version, stage_id, fields);
  } catch (const workflow::OverrideVersionMismatchError& mismatch) {
    throw core::ConflictError(mismatch.what());
  }
  record_project_change(state, project.config,
                        {project.slug, "save overrides", "Stage " + stage_label(stage_id)});
  return *pin.version;
}

// Unlike saving, clearing asks for no version pin.
void clear_override(AppState& state, const ProjectContext& project, const std::string& stage_id) {
  workflow::clear_override(project.folder, stage_id);
  record_project_change(state, project.config,
                        {project.slug, "clear overrides", "Stage " + stage_label(stage_id)});
}

UpgradePreview upgrade_preview(const ProjectContext& project, const std::string& to) {
  const UpgradePair pair = load_upgrade_pair(project, to);
  // The overlay is read under the current version but compared with the target's stages.
  auto conflicts = core::invalid_input_as_stored_data_fault(
      [&] { return workflow::overlay_conflicts(project.folder, *pair.current.version, pair.to); });
  return {*pair.current.version, to, workflow::diff_versions(pair.from, pair.to),
          std::move(conflicts)};
}

std::string upgrade_project(AppState& state, const ProjectContext& project, const std::string& to) {
  const UpgradePair pair = load_upgrade_pair(project, to);
  const std::string phase = project::parse_project(project.index()).phase;
  // Refused only when the upgrade itself would take the stage away. Going from stages {draft,
  // review} to {draft}, phase "review" is refused and "draft" passes; a phase that neither version
  // has, say "done", passes as well.
  if (has_stage(pair.from, phase) && !has_stage(pair.to, phase)) {
    throw core::ConflictError("Project is on stage " + core::quote_value(phase) +
                              ", which does not exist in " + to +
                              ". Advance past this stage first, or upgrade to a version that still "
                              "contains it.");
  }
  // The index first: a failure before the overlay is relabelled shows as a
  // version mismatch on the next load, never as a silently dropped overlay.
  project::update_index_fields(
      project.folder, core::Mapping{{std::string(project::WORKFLOW_REF_KEY), pair.target_ref}});
  workflow::relabel_overrides(project.folder, to);
  const auto from_ref = project::parse_project(project.index()).workflow_ref;
  record_project_change(
      state, project.config,
      {project.slug, "upgrade " + from_ref.value_or("?") + " → " + pair.target_ref});
  return pair.target_ref;
}

}  // namespace orvik::operator_app
