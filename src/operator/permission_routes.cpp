/*
 * Turns the relay's calls into HTTP answers for both sides of a permission prompt. A prompt
 * request suspends in its handler until a respond request settles the shared decision or the asker
 * leaves, while the stream endpoint carries the relay's frames to the front end. The handlers hold
 * the state by shared pointer, so it lasts as long as a suspended request.
 */
#include "operator/permission_routes.h"

#include "agent/permission_relay.h"
#include "core/errors.h"
#include "http/event_queue.h"
#include "operator/api_paths.h"
#include "operator/permission_relay.h"
#include "operator/route_names.h"

namespace orvik::operator_app {

namespace {

// The run the asking turn belongs to; empty when the request names none the
// operator started.
std::string run_token_of(AppState& state, const Request& request) {
  // An unknown token counts as a missing one: the prompt is still raised, only tied to no run.
  const auto token = request.header(agent::RUN_TOKEN_HEADER);
  if (!token || !state.run_states().knows_token(*token)) return {};
  return std::string(*token);
}

Answer permission_stream(std::shared_ptr<AppState> state) {
  auto queue = state->permissions().subscribe();
  // The raw pointer only tells unsubscribe which queue to drop. The queue is copied, not moved,
  // into the first argument, because a move could empty it before queue.get() is evaluated.
  co_return Response::event_stream(
      queue, [state, stream = queue.get()] { state->permissions().unsubscribe(stream); });
}

Answer permission_prompt(std::shared_ptr<AppState> state, Request& request) {
  const PermissionRelay::Prompt prompt =
      state->permissions().ask(request.json["tool"], request.json["tool_input"],
                               request.json["reason"], run_token_of(*state, request));
  // No time-out here: the permission server gives up on its side, and a
  // prompt whose asker left is dropped at once.
  if (request.watch_client) {
    // Nothing suspends between ask and this registration, so on the loop thread no answer can come
    // in between. The watcher holds the state weakly and does nothing once it is gone.
    request.watch_client([weak = std::weak_ptr<AppState>(state), id = prompt.id] {
      if (const auto alive = weak.lock()) alive->permissions().withdraw(id);
    });
  }
  const auto decision = co_await wait_for_decision(prompt.decision);
  if (!decision) co_return Response::error(410, "The asker left before an answer");
  co_return Response::json(Json{{"prompt_id", prompt.id}, {"decision", *decision}});
}

Answer permission_respond(std::shared_ptr<AppState> state, Request& request) {
  const bool answered = state->permissions().answer(request.json["prompt_id"].get<std::string>(),
                                                    request.json["decision"].get<std::string>());
  // Of two answers to one prompt, the second ends here.
  if (!answered)
    throw core::LookupError(request.json["prompt_id"].get<std::string>(), "Unknown prompt_id");
  co_return Response::empty(204);
}

}  // namespace

// The permission server posts to RELAY_PATH; these routes hang under API_PREFIX.
static_assert(agent::RELAY_PATH.starts_with(API_PREFIX));
// With the prefix /api, a path /api/x is registered as /x.
constexpr std::string_view RELAY_ROUTE = agent::RELAY_PATH.substr(API_PREFIX.size());

http::Router permission_routes(std::shared_ptr<AppState> state) {
  http::Router routes;
  routes.get("/permissions/stream", [state](Request&) { return permission_stream(state); });
  routes.post(std::string(RELAY_ROUTE),
              BodySchema()
                  .field("tool", Field::string())
                  .field("tool_input", Field::object().nullable().optional())
                  .field("reason", Field::string().nullable().optional()),
              [state](Request& request) { return permission_prompt(state, request); });
  routes.post("/permissions/respond",
              BodySchema()
                  .field("prompt_id", Field::string())
                  .field("decision", Field::string().one_of({"allow-once", "allow-session", "deny"})),
              [state](Request& request) { return permission_respond(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
