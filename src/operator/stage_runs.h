#pragma once
// The run engine: a stage run or chat reply registered for its project, its
// agent turn driven in the background while every event is broadcast to the
// run's streams, what a run records at its start and end, and stopping it.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "operator/active_run.h"
#include "operator/app_state.h"
#include "operator/project_access.h"

namespace orvik::operator_app {

// Runs the project's current stage with its rendered prompt (with
// `feedback`), or with the stage's prompt draft when there is one. Refused
// (ConflictError) while a run is in flight or without a located knowledge
// repository; an output or input path that leaves the project folder is
// refused before anything starts. The stage's output files are copied as they
// are before the run (project/stage_outputs.h). A legacy project is migrated
// first.
boost::asio::awaitable<std::shared_ptr<ActiveRun>> start_stage_run(
    std::shared_ptr<AppState> state, const ProjectContext& project,
    std::optional<std::string> feedback);

// Sends `message` to the project's agent session as a chat reply, recorded
// under whatever stage the phase names. Refused while a run is in flight.
boost::asio::awaitable<std::shared_ptr<ActiveRun>> start_chat_reply(std::shared_ptr<AppState> state,
                                                                    const ProjectContext& project,
                                                                    std::string message);

struct StoppedRun {
  std::string slug;
  std::string stage_id;
};

// Signals the project's running turn to stop and denies its waiting
// permission prompts (its permission server is going too); the run's own
// stream carries the cancelled event once the agent has gone.
// ConflictError when nothing runs.
StoppedRun stop_run(AppState& state, const ProjectContext& project);

// Ties the permission relay's prompts to the runs' states.
void follow_run_prompts(const std::shared_ptr<AppState>& state);

}  // namespace orvik::operator_app
