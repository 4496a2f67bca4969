#include "operator/stage_transitions.h"

#include "operator/loaded_project.h"

namespace orvik::operator_app {

boost::asio::awaitable<project::ProjectMeta> approve_stage(AppState& state,
                                                           const ProjectContext& project,
                                                           std::string summary) {
  const LoadedProject loaded = co_await load_project(state, project);
  project::ProjectMeta advanced = core::invalid_input_as_stored_data_fault([&] {
    return loaded.workflow.approve_and_advance(project::parse_project(loaded.index), summary,
                                               project.config.display_name);
  });
  state.runs().drop_run_and_drafts(project.slug);
  co_return advanced;
}

boost::asio::awaitable<project::ProjectMeta> override_gate(AppState& state,
                                                           const ProjectContext& project,
                                                           std::string summary,
                                                           std::string reason) {
  const LoadedProject loaded = co_await load_project(state, project);
  project::ProjectMeta advanced = loaded.workflow.override_gate(
      project::parse_project(loaded.index), summary, reason, project.config.display_name);
  state.runs().drop_run_and_drafts(project.slug);
  co_return advanced;
}

boost::asio::awaitable<project::ProjectMeta> revert_stage(AppState& state,
                                                          const ProjectContext& project,
                                                          std::string stage_id,
                                                          std::string reason) {
  const LoadedProject loaded = co_await load_project(state, project);
  // Reads the phase itself, after checking the stage id.
  project::ProjectMeta reverted =
      loaded.workflow.revert_to_stage(stage_id, reason, project.config.display_name);
  state.runs().drop_run_and_drafts(project.slug);
  co_return reverted;
}

}  // namespace orvik::operator_app
