#pragma once
// The project endpoints (under /api): list, open, create and delete projects,
// browse and edit the plain files of a project folder, read its event log and
// append to its notes. The files themselves are the project layer's.
#include <memory>

#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::operator_app {

http::Router project_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
