#pragma once
// The project workflow endpoints (under /api): a project's per-stage
// overrides, edited one stage at a time and listed by stage id, and moving a
// version-pinned project to another pin of its workflow, with a preview of
// what would change. No project lock: each route writes at most two files,
// each replaced whole.
#include <memory>

#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::operator_app {

http::Router override_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
