/*
 * Carries out the three moves between stages along one path: load the project, note its phase, let
 * the loaded workflow make the move, then drop the slug's run and drafts and queue a history note.
 * The old phase has to be kept before the workflow call, because the note names both ends of the
 * move. An exception from loading or from the workflow leaves before that shared ending, so runs,
 * drafts and history are untouched by a move that failed.
 */
#include "operator/stage_transitions.h"

#include "operator/loaded_project.h"
#include "operator/vault_changes.h"

namespace orvik::operator_app {

namespace {

// From "stg::02-draft" to "stg::03-qa" this gives "02-draft → 03-qa".
std::string transition(const std::string& from, const std::string& to) {
  return stage_label(from) + " → " + stage_label(to);
}

// What every move between stages ends with: the finished run and the prompt
// drafts belong to the stage left, and the move goes into the history.
void forget_run_and_record(AppState& state, const ProjectContext& project, std::string what,
                           std::string details, AfterCommit after) {
  state.runs().drop_run_and_drafts(project.slug);
  record_project_change(state, project.config, {project.slug, std::move(what), std::move(details)},
                        after);
}

}  // namespace

boost::asio::awaitable<project::ProjectMeta> approve_stage(AppState& state,
                                                           const ProjectContext& project,
                                                           std::string summary) {
  const LoadedProject loaded = co_await load_project(state, project);
  const project::ProjectMeta before = project::parse_project(loaded.index);
  // The workflow's invalid-input errors are converted only for an approval; the other two moves
  // call it bare, so an error about a stage id or a reason reaches the caller unchanged.
  project::ProjectMeta advanced = core::invalid_input_as_stored_data_fault([&] {
    return loaded.workflow.approve_and_advance(before, summary, project.config.display_name);
  });
  forget_run_and_record(state, project, "approve " + transition(before.phase, advanced.phase),
                        summary, AfterCommit::sync_when_set);
  co_return advanced;
}

boost::asio::awaitable<project::ProjectMeta> override_gate(AppState& state,
                                                           const ProjectContext& project,
                                                           std::string summary,
                                                           std::string reason) {
  const LoadedProject loaded = co_await load_project(state, project);
  const project::ProjectMeta before = project::parse_project(loaded.index);
  project::ProjectMeta advanced =
      loaded.workflow.override_gate(before, summary, reason, project.config.display_name);
  // The commit's body is the returned project's last event, or empty when it has none; an approval
  // passes its summary instead.
  forget_run_and_record(state, project, "override gate " + transition(before.phase, advanced.phase),
                        advanced.last_event.value_or(""), AfterCommit::sync_when_set);
  co_return advanced;
}

boost::asio::awaitable<project::ProjectMeta> revert_stage(AppState& state,
                                                          const ProjectContext& project,
                                                          std::string stage_id,
                                                          std::string reason) {
  const LoadedProject loaded = co_await load_project(state, project);
  // Reads the phase itself, after checking the stage id.
  const std::string phase_before = project::parse_project(loaded.index).phase;
  project::ProjectMeta reverted =
      loaded.workflow.revert_to_stage(stage_id, reason, project.config.display_name);
  // A revert asks for no sync, so its own job stops after the commit even when syncing after
  // approval is switched on.
  forget_run_and_record(state, project, "revert " + transition(phase_before, reverted.phase),
                        reverted.last_event.value_or(""), AfterCommit::nothing);
  co_return reverted;
}

}  // namespace orvik::operator_app
