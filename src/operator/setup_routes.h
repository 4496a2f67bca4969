#pragma once
// The setup and settings endpoints (under /api). For now the onboarding
// status, the first call the front end makes; the setup checks come later.
#include <memory>

#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::operator_app {

http::Router setup_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
