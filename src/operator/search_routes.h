#pragma once
// Search across every project (under /api): GET /search?q=<text>&limit=<n>.
#include <memory>

#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::operator_app {

http::Router search_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
