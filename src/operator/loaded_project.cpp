/*
 * Loads a project's index and overlaid workflow for the stage operations, then finds the stage the
 * project stands at. load_project comes first, and current_stage works on its result.
 */
#include "operator/loaded_project.h"

#include "core/errors.h"
#include "operator/legacy_migration_hook.h"

namespace orvik::operator_app {

std::shared_ptr<const workflow::Workflow> project_workflow_of(const project::ProjectIndex& index,
                                                              workflow::WorkflowCache& workflows) {
  try {
    return project::load_for_project(index, workflows);
  } catch (const core::ValidationError& broken) {
    throw core::StoredDataError(index.slug + ": " + broken.what());
  }
}

boost::asio::awaitable<LoadedProject> load_project(AppState& state, const ProjectContext& project) {
  co_await migrate_if_legacy(state, project);
  // Read only after the migration, which may rewrite the index and then drops the one held in
  // memory.
  const project::ProjectIndex& index = project.index();
  workflow::WorkflowCache workflows(project.config.vault_root);
  project::ProjectWorkflow project_workflow(project.folder, *project_workflow_of(index, workflows));
  co_return LoadedProject{index, std::move(project_workflow)};
}

CurrentStage current_stage(const LoadedProject& loaded) {
  // Covers both the parsing and the stage lookup, so invalid input reported by either becomes a
  // stored-data fault.
  return core::invalid_input_as_stored_data_fault([&] {
    project::ProjectMeta meta = project::parse_project(loaded.index);
    workflow::Stage stage = loaded.workflow.current_stage(meta);
    return CurrentStage{std::move(meta), std::move(stage)};
  });
}

}  // namespace orvik::operator_app
