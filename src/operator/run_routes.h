#pragma once
// The stage-run endpoints (under /api): stage runs and chat replies answered
// with a live event stream while the turn goes on in the background, the
// resumable stream, stage history, approve, gate override and revert, the
// prompt view with in-memory drafts, and the operator's stage inputs.
#include <memory>

#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::operator_app {

http::Router run_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
