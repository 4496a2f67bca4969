#include "operator/permission_routes.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "agent/permission_relay.h"
#include "core/random_id.h"
#include "http/event_queue.h"
#include "operator/app.h"
#include "operator/route_names.h"

namespace orvik::operator_app {

namespace {

// Waits until the decision is set. The channel lives in this frame only, so
// nothing with an executor stays behind in the shared state.
asio::awaitable<std::string> wait_for_decision(std::shared_ptr<PendingDecision> pending) {
  if (!pending->decision) {
    asio::experimental::channel<void(boost::system::error_code)> woken(co_await asio::this_coro::executor, 1);
    pending->wake = [&woken] { woken.try_send(boost::system::error_code{}); };
    struct ClearWake {
      PendingDecision& pending;
      ~ClearWake() { pending.wake = nullptr; }
    } clear_wake{*pending};
    co_await woken.async_receive(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  }
  co_return *pending->decision;
}

Answer permission_stream(std::shared_ptr<AppState> state) {
  // Registered before the stream starts, so no prompt from here on is lost.
  auto queue = std::make_shared<http::EventQueue>();
  state->permission_subscribers.push_back(queue);
  co_return Response::event_stream(queue, [state, stream = queue.get()] {
    std::erase_if(state->permission_subscribers, [&](const auto& subscriber) { return subscriber.get() == stream; });
  });
}

Answer permission_prompt(std::shared_ptr<AppState> state, Request& request) {
  const std::string prompt_id = new_prompt_id();
  auto pending = std::make_shared<PendingDecision>();
  state->pending_permissions[prompt_id] = pending;
  Json event = Json::object();
  event["prompt_id"] = prompt_id;
  event["tool"] = request.json["tool"];
  event["tool_input"] = request.json["tool_input"];
  event["reason"] = request.json["reason"];
  for (const auto& queue : state->permission_subscribers) queue->push_event(event);
  // No time-out here: the permission server gives up on its side.
  const std::string decision = co_await wait_for_decision(pending);
  co_return Response::json(Json{{"prompt_id", prompt_id}, {"decision", decision}});
}

Answer permission_respond(std::shared_ptr<AppState> state, Request& request) {
  const auto found = state->pending_permissions.find(request.json["prompt_id"].get<std::string>());
  if (found == state->pending_permissions.end()) throw HttpError(404, "Unknown prompt_id");
  const auto pending = found->second;
  state->pending_permissions.erase(found);
  if (!pending->decision) {
    pending->decision = request.json["decision"].get<std::string>();
    if (pending->wake) pending->wake();
  }
  co_return Response::empty(204);
}

}  // namespace

std::string new_prompt_id() {
  std::string id = core::random_hex(32);
  id[12] = '4';
  // The variant bits: 10xx.
  static constexpr char kVariant[] = "89ab";
  id[16] = kVariant[std::string_view("0123456789abcdef").find(id[16]) % 4];
  return id;
}

// The permission server posts to RELAY_PATH; these routes hang under API_PREFIX.
static_assert(agent::RELAY_PATH.starts_with(API_PREFIX));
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
