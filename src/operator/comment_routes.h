#pragma once
// The comment endpoints (under /api/projects/{slug}/comments): list a
// project's review threads, open one, reply, resolve or reopen, delete. Each
// change runs under the project lock, so two changes never interleave their
// read-modify-write of the comment file.
#include <memory>

#include "core/json_text.h"
#include "http/router.h"
#include "operator/app_state.h"
#include "project/comments_model.h"

namespace orvik::operator_app {

http::Router comment_routes(std::shared_ptr<AppState> state);

// id, status, stage, file, author, created, body, resolved_at, resolved_by, replies.
core::Json thread_to_json(const project::Thread& thread);
// id, parent, author, created, body.
core::Json reply_to_json(const project::Reply& reply);

}  // namespace orvik::operator_app
