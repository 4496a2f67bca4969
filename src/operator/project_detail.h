#pragma once
// One project as its page asks for it: its members, the stage rail with each
// stage's state, the current stage and the workflow's name, as one line of
// JSON text. Answers whose files are unchanged are kept between requests;
// a legacy project is migrated before it is shown.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "operator/app_state.h"
#include "operator/project_access.h"

namespace orvik::operator_app {

boost::asio::awaitable<std::string> project_detail(AppState& state, const ProjectContext& project);

}  // namespace orvik::operator_app
