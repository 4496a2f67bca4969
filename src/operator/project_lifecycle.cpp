/*
 * Creates and deletes projects, doing every check before the disk is touched and recording the
 * change last. Creation settles on a workflow reference, loads it and starts the project at its
 * first stage. Deletion moves the folder away, then clears what the state holds for it.
 */
#include "operator/project_lifecycle.h"

#include "core/errors.h"
#include "core/quoting.h"
#include "operator/vault_changes.h"
#include "workflow/workflow_resolver.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

project::ProjectMeta create_project(AppState& state, const NewProject& request) {
  const auto& config = require_config(state);
  const std::optional<std::string> ref =
      request.workflow_ref ? request.workflow_ref : default_workflow_ref(state);
  if (!ref) {
    throw core::ConflictError(
        "No workflow available: configure a playbook or author a builder workflow before "
        "creating a project.");
  }
  const workflow::Workflow workflow = workflow::load_ref(*ref, config.vault_root);
  // Without a first stage there is no initial phase.
  if (workflow.stages.empty())
    throw core::StoredDataError("Workflow " + core::quote_value(*ref) + " has no stages");
  // For stages a and b the new project starts in phase a. The reference is stored with it,
  // including one that came from the default.
  project::ProjectMeta created = project::create_project(
      config.vault_root, request.slug, request.client, workflow.stages.front().id, ref);
  record_project_change(state, config, {request.slug, "create on " + *ref});
  return created;
}

void delete_project(AppState& state, const ProjectContext& project) {
  // The lock is keyed by the real path, which is gone once the folder moves.
  const fs::path real_folder = fs::weakly_canonical(project.folder);
  // This function never suspends, so nothing else on its thread can start a run between this check
  // and the move.
  if (state.runs().run_in_flight(project.slug)) {
    throw core::ConflictError(
        "Project " + core::quote_value(project.slug) +
        " has a stage run in progress; wait for it to finish before deleting the project");
  }
  const fs::path tombstone = project::delete_project(project.folder);
  // Reached only after the move succeeded; if it throws, the project keeps its runs and lock.
  state.runs().forget_project(project.slug);
  state.drop_project_lock(real_folder);
  record_project_change(state, project.config,
                        {project.slug, "delete", "", {tombstone.filename().string()}});
}

}  // namespace orvik::operator_app
