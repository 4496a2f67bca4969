/*
 * Lets a client stop a project's turn, read its usage and watch the state of runs. The list and
 * the stream draw on the same run states, given the current runs and permissions. A stream lasts
 * beyond its handler, so its subscription is ended by a callback handed to the response.
 */
#include "operator/run_control_routes.h"

#include "http/event_queue.h"
#include "operator/project_access.h"
#include "operator/route_names.h"
#include "operator/stage_runs.h"
#include "project/stage_usage.h"

namespace orvik::operator_app {

namespace {

// Answers once the signal is sent.
Answer stop_turn(std::shared_ptr<AppState> state, Request& request) {
  const StoppedRun stopped = stop_run(*state, resolve_project(*state, request.param("slug")));
  co_return Response::json(Json{{"slug", stopped.slug}, {"stage_id", stopped.stage_id}}, 202);
}

// Every stage's usage events, so that a screen sums a project's cost with one
// request instead of reading each stage's whole transcript.
Answer project_usage(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  Json stages = Json::object();
  // Bound by non-const reference so that the events can be moved into the answer instead of
  // copied.
  for (auto& [stage_id, events] : project::read_stage_usage(project.folder)) {
    Json list = Json::array();
    for (auto& event : events) list.push_back(std::move(event));
    stages[stage_id] = std::move(list);
  }
  co_return Response::json(Json{{"stages", std::move(stages)}});
}

Answer list_runs(std::shared_ptr<AppState> state) {
  co_return Response::json(state->run_states().list(state->runs(), state->permissions()));
}

Answer runs_stream(std::shared_ptr<AppState> state) {
  auto queue = state->run_states().subscribe(state->runs(), state->permissions());
  // The callback holds the state weakly, so an open stream does not keep the application alive;
  // once the state is gone there is nothing to unsubscribe from. The raw pointer only tells
  // unsubscribe which queue to drop.
  co_return Response::event_stream(queue,
                                   [weak = std::weak_ptr<AppState>(state), stream = queue.get()] {
                                     if (const auto alive = weak.lock())
                                       alive->run_states().unsubscribe(stream);
                                   });
}

}  // namespace

http::Router run_control_routes(std::shared_ptr<AppState> state) {
  // Done once per router built, not per request.
  follow_run_prompts(state);
  http::Router routes;
  routes.post("/projects/{slug}/stage/stop", [state](Request& request) { return stop_turn(state, request); });
  routes.get("/projects/{slug}/usage", [state](Request& request) { return project_usage(state, request); });
  routes.get("/runs", [state](Request&) { return list_runs(state); });
  routes.get("/runs/stream", [state](Request&) { return runs_stream(state); });
  return routes;
}

}  // namespace orvik::operator_app
