#pragma once
// The demo's endpoints (under /api): whether the operator is in the demo,
// entering it from the wizard, starting it afresh and leaving it; and the
// wizard's "Start a new vault" in an empty folder.
#include <memory>

#include "http/router.h"
#include "operator/app_state.h"
#include "operator/demo_mode.h"

namespace orvik::operator_app {

http::Router demo_routes(std::shared_ptr<AppState> state, std::shared_ptr<DemoMode> demo);

}  // namespace orvik::operator_app
