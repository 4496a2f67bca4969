#pragma once
// The stage-run endpoints (under /api): stage runs and chat replies answered
// with a live event stream while the turn goes on in the background, the
// resumable stream, stage history, approve, gate override and revert, the
// prompt view with in-memory drafts, and the operator's stage inputs.
#include <memory>

#include "agent/orchestrator.h"
#include "core/json_text.h"
#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::operator_app {

// The JSON form of an agent event, as streamed and stored in history.
core::Json run_event_json(const agent::StreamEvent& event);

http::Router run_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
