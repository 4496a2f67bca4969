#include "operator/run_control_routes.h"

#include "agent/orchestrator.h"
#include "core/clock.h"
#include "core/quoting.h"
#include "http/event_queue.h"
#include "operator/active_run.h"
#include "operator/app.h"
#include "operator/route_names.h"
#include "project/stage_usage.h"

namespace orvik::operator_app {

std::shared_ptr<agent::TurnControl> note_run_start(AppState& state, const std::string& slug,
                                                   std::string stage_id, RunKind kind,
                                                   const std::shared_ptr<ActiveRun>& run) {
  RunRecord record;
  record.slug = slug;
  record.stage_id = std::move(stage_id);
  record.kind = kind;
  record.token = RunStates::make_token();
  record.run = run;
  record.control = RunStates::control_for(record.token);
  record.started_at = core::now();
  auto control = record.control;
  state.run_states().started(std::move(record), state.permissions());
  return control;
}

void note_run_end(AppState& state, const ActiveRun& run, const Json& last_event) {
  state.run_states().ended(run, run_end_of(last_event), core::now(), state.runs(),
                           state.permissions());
}

Json usage_event_json(const agent::UsageReport& usage) {
  Json event = Json::object();
  event["type"] = "usage";
  event["total_cost_usd"] = usage.total_cost_usd;
  event["input_tokens"] = usage.input_tokens;
  event["output_tokens"] = usage.output_tokens;
  event["cache_read_input_tokens"] = usage.cache_read_input_tokens;
  event["cache_creation_input_tokens"] = usage.cache_creation_input_tokens;
  event["duration_ms"] = usage.duration_ms;
  event["num_turns"] = usage.num_turns;
  return event;
}

namespace {

// The stop answers once the signal is sent; the run's own stream carries the
// cancelled event when the agent has gone.
Answer stop_turn(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const RunRecord* record = state->runs().run_in_flight(project.slug)
                                ? state->run_states().find(project.slug, state->runs())
                                : nullptr;
  if (record == nullptr || !record->control) {
    throw HttpError(409, "No stage run in progress for " + core::quote_value(project.slug));
  }
  record->control->stop();
  // The turn's permission server is going too: nobody will read these answers.
  state->permissions().settle_run_prompts(record->token, "deny");
  co_return Response::json(Json{{"slug", project.slug}, {"stage_id", record->stage_id}}, 202);
}

// Every stage's usage events, so that a screen sums a project's cost with one
// request instead of reading each stage's whole transcript.
Answer project_usage(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  Json stages = Json::object();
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
  co_return Response::event_stream(
      queue, [weak = std::weak_ptr<AppState>(state), stream = queue.get()] {
        if (const auto alive = weak.lock()) alive->run_states().unsubscribe(stream);
      });
}

}  // namespace

http::Router run_control_routes(std::shared_ptr<AppState> state) {
  state->permissions().on_run_prompts_changed(
      [weak = std::weak_ptr<AppState>(state)](const std::string& token) {
        if (const auto alive = weak.lock())
          alive->run_states().prompts_changed(token, alive->runs(), alive->permissions());
      });
  http::Router routes;
  routes.post("/projects/{slug}/stage/stop", [state](Request& request) { return stop_turn(state, request); });
  routes.get("/projects/{slug}/usage", [state](Request& request) { return project_usage(state, request); });
  routes.get("/runs", [state](Request&) { return list_runs(state); });
  routes.get("/runs/stream", [state](Request&) { return runs_stream(state); });
  return routes;
}

}  // namespace orvik::operator_app
