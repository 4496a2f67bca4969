/*
 * Serves the comment endpoints as coroutines over one shared state. A request body is first held
 * against its route's schema, so the handlers read members without testing their types again. Each
 * handler then resolves the slug to a project and awaits the operation that reads or changes the
 * comments. What comes back is written as JSON text, except after a delete, which answers without
 * a body.
 */
#include "operator/comment_routes.h"

#include <optional>
#include <string>

#include "core/unicode_text.h"
#include "core/utf8.h"
#include "operator/comment_answers.h"
#include "operator/project_access.h"
#include "operator/project_comments.h"
#include "operator/route_names.h"
#include "project/comments_model.h"

namespace orvik::operator_app {

namespace {

constexpr std::size_t MAX_BODY_LENGTH = 4000;
constexpr std::size_t MAX_ANCHOR_LENGTH = 200;

// Keeps null apart from empty text: null gives no value, while "" gives an empty string.
std::optional<std::string> optional_member(const Json& value) {
  return value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
}

// The white space the comment file trims with, so that a body the file would
// store empty is refused here.
std::optional<std::string> require_visible_text(const Json& value) {
  if (core::has_visible_text(value.get_ref<const std::string&>())) return std::nullopt;
  return "body must contain non-whitespace text";
}

// Stage and file ride in the thread's one-line header.
std::optional<std::string> refuse_header_breakers(const Json& value) {
  // A line break would end the one-line header early, so "intro\nnotes" is refused. The value must
  // already be a string here, since get_ref does not convert.
  if (value.get_ref<const std::string&>().find_first_of("`\n\r") == std::string::npos) return std::nullopt;
  return "must not contain backticks or newlines";
}

// The length limit alone would let a body of three blanks through; the added check is what refuses
// it.
Field comment_text() { return Field::string().min_length(1).max_length(MAX_BODY_LENGTH).check(require_visible_text); }

Field anchor() {
  return Field::string().optional().nullable().max_length(MAX_ANCHOR_LENGTH).check(refuse_header_breakers);
}

BodySchema create_body() {
  return BodySchema().field("body", comment_text()).field("stage", anchor()).field("file", anchor());
}

BodySchema reply_body() { return BodySchema().field("body", comment_text()); }

// A word added here must also be known to project::parse_comment_status, because change_status
// dereferences its result without testing it.
BodySchema status_body() {
  return BodySchema().field("status", Field::string().one_of({"open", "resolved"}));
}

// The state comes by value, so the coroutine's frame holds its own share while it is suspended.
// The request is only a reference and has to outlive the answer. The same goes for the handlers
// below.
Answer list_threads(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  // The listing is JSON text already, so it is sent as it is, with the content type named by hand.
  co_return Response::text(co_await comment_listing(*state, project), "application/json");
}

Answer create_thread(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  // The members are copied out of the request into a value that is then moved into add_thread.
  // Their order is that of NewThread: body, stage, file.
  NewThread wanted{request.json["body"].get<std::string>(), optional_member(request.json["stage"]),
                   optional_member(request.json["file"])};
  const project::Thread thread = co_await add_thread(*state, project, std::move(wanted));
  co_return Response::text(thread_json(thread), "application/json", 201);
}

Answer reply_to_thread(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const project::Reply reply = co_await add_reply(*state, project, request.param("thread_id"),
                                                  request.json["body"].get<std::string>());
  co_return Response::text(reply_json(reply), "application/json", 201);
}

Answer change_status(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  // The body's check admits only the two known states.
  const auto status = project::parse_comment_status(request.json["status"].get_ref<const std::string&>());
  const project::Thread thread =
      co_await set_thread_status(*state, project, request.param("thread_id"), *status);
  co_return Response::text(thread_json(thread), "application/json");
}

Answer remove_thread(std::shared_ptr<AppState> state, const Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  co_await delete_thread(*state, project, request.param("thread_id"));
  co_return Response::empty(204);
}

}  // namespace

// Each lambda holds its own share of the state, so the routes outlast the caller's pointer. The
// paths begin at /projects because App includes them under API_PREFIX.
http::Router comment_routes(std::shared_ptr<AppState> state) {
  http::Router routes;
  routes.get("/projects/{slug}/comments", [state](Request& request) { return list_threads(state, request); });
  routes.post("/projects/{slug}/comments", create_body(),
              [state](Request& request) { return create_thread(state, request); });
  routes.post("/projects/{slug}/comments/{thread_id}/replies", reply_body(),
              [state](Request& request) { return reply_to_thread(state, request); });
  routes.patch("/projects/{slug}/comments/{thread_id}", status_body(),
               [state](Request& request) { return change_status(state, request); });
  routes.del("/projects/{slug}/comments/{thread_id}",
             [state](Request& request) { return remove_thread(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
