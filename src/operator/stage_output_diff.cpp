/*
 * Loads the project, finds its current stage and compares that stage's output files on a worker
 * thread.
 */
#include "operator/stage_output_diff.h"

#include "http/worker_pool.h"
#include "operator/loaded_project.h"
#include "project/project_workflow.h"

namespace orvik::operator_app {

boost::asio::awaitable<StageOutputDiff> stage_output_diff(AppState& state,
                                                          const ProjectContext& project) {
  const LoadedProject loaded = co_await load_project(state, project);
  const std::string phase = project::parse_project(loaded.index).phase;
  // A closed project ends here, before a current stage is looked up, with its phase as the id and
  // no files.
  if (phase == project::CLOSED_PHASE) co_return StageOutputDiff{phase, {}};
  const workflow::Stage stage = current_stage(loaded).stage;
  loaded.workflow.check_artifact_paths(stage);
  auto files = co_await http::run_blocking(
      state.workers(), [&] { return project::output_changes(loaded.workflow, stage); });
  co_return StageOutputDiff{stage.id, std::move(files)};
}

}  // namespace orvik::operator_app
