#pragma once
// The permission relay endpoints (under /api): the permission server of an
// agent turn posts a prompt and its request stays open; the front end, on its
// permission stream, shows the prompt and posts the translator's decision,
// which then answers the open request.
#include <memory>

#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::operator_app {

http::Router permission_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
