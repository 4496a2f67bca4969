#pragma once
// Run control and visibility (under /api): stopping a project's running turn,
// every project's run state as a list and as a stream; and what each run
// started by the run endpoints passes through here at its start and end (its
// token and turn control, its final state), with the JSON form of the usage
// event.
#include <memory>
#include <string>

#include "agent/cli_protocol.h"
#include "core/json_text.h"
#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::agent {
class TurnControl;
}

namespace orvik::operator_app {

class ActiveRun;

// Records the run just registered for the project under a fresh token and
// returns the control its turn runs with.
std::shared_ptr<agent::TurnControl> note_run_start(AppState& state, const std::string& slug,
                                                   std::string stage_id, RunKind kind,
                                                   const std::shared_ptr<ActiveRun>& run);
// Records the end of a closed run from its last event.
void note_run_end(AppState& state, const ActiveRun& run, const core::Json& last_event);

// {"type": "usage", "total_cost_usd", "input_tokens", "output_tokens",
// "cache_read_input_tokens", "cache_creation_input_tokens", "duration_ms",
// "num_turns"}
core::Json usage_event_json(const agent::UsageReport& usage);

// Also ties the permission relay's prompts to the runs' states.
http::Router run_control_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
