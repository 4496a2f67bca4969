#pragma once
// The comment endpoints (under /api/projects/{slug}/comments): list a
// project's review threads, open one, reply, resolve or reopen, delete. Each
// change runs under the project lock, so two changes never interleave their
// read-modify-write of the comment file.
#include <memory>

#include "http/router.h"
#include "operator/app_state.h"

namespace orvik::operator_app {

http::Router comment_routes(std::shared_ptr<AppState> state);

}  // namespace orvik::operator_app
