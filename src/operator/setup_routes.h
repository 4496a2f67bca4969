#pragma once
// The setup and settings endpoints (under /api): the first-run wizard's
// status and save, and the settings panel's model.
#include <memory>

#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::operator_app {

http::Router setup_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
