#pragma once
// Run control and visibility (under /api): stopping a project's running turn,
// a project's usage per stage, and every project's run state as a list and as
// a stream.
#include <memory>

#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::operator_app {

// Also ties the permission relay's prompts to the runs' states.
http::Router run_control_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
