/*
 * Binds the stage-run paths to coroutine handlers that turn a request into a call on the project's
 * stage functions, and the result into JSON, an event stream or an empty 204. run_routes declares
 * a body schema beside each POST and PUT path, and the handlers read body members relying on it.
 * Apart from resume_stream, which asks only the run registry, each handler first resolves the slug
 * to a project. Handlers own a share of the state but take the request by reference, so it has to
 * outlive the coroutine.
 */
#include "operator/run_routes.h"

#include "http/event_queue.h"
#include "operator/active_run.h"
#include "operator/project_access.h"
#include "operator/route_names.h"
#include "operator/stage_output_diff.h"
#include "operator/stage_prompts.h"
#include "operator/stage_runs.h"
#include "operator/stage_transitions.h"

namespace orvik::operator_app {

namespace {

// Returns a reference into the parsed body without checking that the member exists, so the route's
// schema must require it as a string. The reference holds only while the request's JSON stays
// unchanged.
const std::string& text_member(const Request& request, const char* name) {
  return request.json[name].get_ref<const std::string&>();
}

Response subscribe_response(const std::shared_ptr<ActiveRun>& run) {
  auto queue = run->subscribe();
  // The callback holds weak pointers, so it keeps neither the run nor the queue alive. If either
  // has gone by the time it is called, it does nothing.
  std::weak_ptr<ActiveRun> weak_run = run;
  std::weak_ptr<http::EventQueue> weak_queue = queue;
  return Response::event_stream(queue, [weak_run, weak_queue] {
    auto run = weak_run.lock();
    auto queue = weak_queue.lock();
    if (run && queue) run->unsubscribe(queue);
  });
}

Answer stage_run(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  // Worked out before the co_await: g++ 12 evaluates both arms of a
  // conditional expression inside one.
  std::optional<std::string> feedback;
  // A missing member and an explicit null both leave feedback empty. An empty string still counts
  // as feedback given, since the schema sets no minimum length here.
  if (const Json& given = request.json["feedback"]; given.is_string()) feedback = given.get<std::string>();
  co_return subscribe_response(co_await start_stage_run(state, project, std::move(feedback)));
}

Answer chat_reply(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  co_return subscribe_response(
      co_await start_chat_reply(state, project, text_member(request, "message")));
}

Answer resume_stream(std::shared_ptr<AppState> state, Request& request) {
  // The slug goes straight to the registry, so a slug without a project gets the same 204 as a
  // project without a run. A finished run is still found while the registry holds it.
  const auto run = state->runs().find_run(request.param("slug"));
  if (!run) co_return Response::empty(204);
  co_return subscribe_response(run);
}

Answer output_diff(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const StageOutputDiff diff = co_await stage_output_diff(*state, project);
  Json files = Json::array();
  for (const auto& change : diff.files) {
    files.push_back(Json{{"file", change.file},
                         {"before", optional_text(change.before)},
                         {"now", optional_text(change.now)}});
  }
  co_return Response::json(Json{{"stage_id", diff.stage_id}, {"files", std::move(files)}});
}

Answer history(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  Json events = Json::array();
  for (auto& event : co_await stage_history(*state, project, request.param("stage_id"))) {
    events.push_back(std::move(event));
  }
  co_return Response::json(events);
}

Answer approve(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const auto advanced = co_await approve_stage(*state, project, text_member(request, "summary"));
  co_return Response::json(Json{{"advanced_to", advanced.phase}});
}

Answer gate_override(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  // Differs from approve in handing over a reason as well; the answer has the same advanced_to
  // member, so a caller can read both alike.
  const auto advanced = co_await override_gate(*state, project, text_member(request, "summary"),
                                               text_member(request, "override_reason"));
  co_return Response::json(Json{{"advanced_to", advanced.phase}});
}

Answer revert(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const auto reverted = co_await revert_stage(*state, project, text_member(request, "stage_id"),
                                              text_member(request, "reason"));
  co_return Response::json(Json{{"reverted_to", reverted.phase}});
}

Answer prompt(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const PromptView view = co_await prompt_view(*state, project);
  Json answer = Json::object();
  answer["stage_id"] = view.stage_id;
  answer["rendered"] = view.rendered;
  answer["original"] = view.original;
  co_return Response::json(answer);
}

Answer prompt_draft(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  // The schema asks for at least one character in both members, so an empty draft does not get
  // this far.
  save_prompt_draft(*state, project, text_member(request, "stage_id"),
                    text_member(request, "draft"));
  co_return Response::empty(204);
}

Answer put_stage_inputs(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  StageInputs values;
  // The schema has made values an object of strings, and {} when the member or the whole body is
  // absent. That case saves an empty set rather than being refused.
  for (const auto& [key, value] : request.json["values"].items())
    values[key] = value.get<std::string>();
  save_stage_inputs(project, request.param("stage_id"), values);
  co_return Response::empty(204);
}

Answer get_stage_inputs(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  // An object from the start, so a stage without inputs answers {} and not null.
  Json values = Json::object();
  for (const auto& [key, value] : stage_inputs(project, request.param("stage_id")))
    values[key] = value;
  co_return Response::json(values);
}

}  // namespace

http::Router run_routes(std::shared_ptr<AppState> state) {
  // A function rather than one shared Field, so each use starts from a fresh one and a max_length
  // added for one member cannot reach another.
  const auto text = [] { return Field::string().min_length(1); };
  http::Router routes;
  // A request without a body is read as {}, so a run can be started with no JSON at all. The
  // lambda is not a coroutine itself: it passes a copy of state into the handler's frame, which
  // then does not depend on the lambda's captures once it suspends.
  routes.post("/projects/{slug}/stage/run",
              BodySchema()
                  .field("feedback", Field::string().nullable().optional())
                  .empty_body(BodySchema::EmptyBody::AsEmptyObject),
              [state](Request& request) { return stage_run(state, request); });
  routes.post("/projects/{slug}/chat/reply", BodySchema().field("message", text()),
              [state](Request& request) { return chat_reply(state, request); });
  routes.get("/projects/{slug}/stage/diff",
             [state](Request& request) { return output_diff(state, request); });
  routes.get("/projects/{slug}/stage/stream",
             [state](Request& request) { return resume_stream(state, request); });
  routes.post("/projects/{slug}/approve", BodySchema().field("summary", text()),
              [state](Request& request) { return approve(state, request); });
  routes.post(
      "/projects/{slug}/approve/override",
      BodySchema().field("summary", text()).field("override_reason", text().max_length(600)),
      [state](Request& request) { return gate_override(state, request); });
  routes.post("/projects/{slug}/revert",
              BodySchema().field("stage_id", text()).field("reason", text().max_length(400)),
              [state](Request& request) { return revert(state, request); });
  routes.get("/projects/{slug}/history/{stage_id}",
             [state](Request& request) { return history(state, request); });
  routes.get("/projects/{slug}/prompt",
             [state](Request& request) { return prompt(state, request); });
  routes.put("/projects/{slug}/stage_inputs/{stage_id}",
             BodySchema()
                 .field("values", Field::map_of(Field::string()).optional(Json::object()))
                 .empty_body(BodySchema::EmptyBody::AsEmptyObject),
             [state](Request& request) { return put_stage_inputs(state, request); });
  routes.get("/projects/{slug}/stage_inputs/{stage_id}",
             [state](Request& request) { return get_stage_inputs(state, request); });
  routes.post("/projects/{slug}/prompt/override",
              BodySchema().field("stage_id", text()).field("draft", text()),
              [state](Request& request) { return prompt_draft(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
