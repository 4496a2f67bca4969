#include "operator/run_routes.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/orchestrator.h"
#include "agent/permission_relay.h"
#include "core/errors.h"
#include "core/yaml_value.h"
#include "http/event_queue.h"
#include "http/worker_pool.h"
#include "operator/active_run.h"
#include "operator/app.h"
#include "operator/legacy_migration_hook.h"
#include "operator/route_names.h"
#include "operator/run_control_routes.h"
#include "operator/run_event_text.h"
#include "project/project_model.h"
#include "project/project_workflow.h"
#include "project/stage_history.h"
#include "workflow/workflow_resolver.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

// Runs in the background until the turn ends, whoever is still listening.
asio::awaitable<void> run_and_broadcast(std::weak_ptr<AppState> weak_state,
                                        std::shared_ptr<ActiveRun> run, agent::EventStream events) {
  std::optional<std::string> failure;
  std::optional<agent::StreamEvent> last;
  try {
    while (auto event = co_await events.next()) {
      run->broadcast(*event);
      last = std::move(event);
    }
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  Json last_event = last ? run_event_json(*last) : Json();
  if (failure) {
    last_event = turn_failed_event_json(-1, *failure);
    run->broadcast(last_event);
  }
  run->close();
  if (const auto state = weak_state.lock())
    note_run_end(*state, *run, last_event);
}

void reject_if_run_in_flight(const AppState& state, std::string_view slug) {
  if (state.runs().run_in_flight(slug)) {
    throw HttpError(409, "A stage run or chat reply is already in flight for this project");
  }
}

void require_valid_stage_id(std::string_view stage_id) {
  if (!project::is_valid_stage_id(stage_id)) throw HttpError(400, "Invalid stage id");
}

agent::ProjectOrchestrator& orchestrator_for(AppState& state, const ProjectContext& project) {
  return state.runs().orchestrator(project.slug, [&] {
    auto command = state.permission_mcp_command().empty() ? agent::own_permission_mcp_command()
                                                          : state.permission_mcp_command();
    // No launch token goes with it: every command the agent runs would
    // inherit it. Its permission server asks with the run's token instead.
    agent::OrchestratorConfig config{project.config.claude_binary, std::move(command),
                                     project.config.model};
    return std::make_shared<agent::ProjectOrchestrator>(project.folder, std::move(config));
  });
}

// The project's index, read once, with the workflow its reference pins; a
// reference that cannot be loaded answers 409 naming the project.
struct LoadedProject {
  project::ProjectIndex index;
  project::ProjectWorkflow workflow;
};

// A legacy project is migrated first; only then may this suspend.
asio::awaitable<LoadedProject> load_project(AppState& state, const ProjectContext& project) {
  co_await migrate_if_legacy(state, project.folder);
  auto index = project::read_index(project.folder);
  workflow::WorkflowCache workflows(project.config.vault_root);
  project::ProjectWorkflow project_workflow(project.folder,
                                            *project::load_for_project(index, workflows));
  co_return LoadedProject{std::move(index), std::move(project_workflow)};
}

// A project whose index or phase does not fit its workflow is broken, not a
// bad request: stage runs, the prompt view and approval let the state
// machine's refusal through as the generic server error, where gate override
// and revert answer it with 400.
class BrokenProjectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class Step>
auto refusal_as_server_fault(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const core::InvalidInputError& refusal) {
    throw BrokenProjectError(refusal.what());
  }
}

struct CurrentStage {
  project::ProjectMeta meta;
  workflow::Stage stage;
};

CurrentStage current_stage(const LoadedProject& loaded) {
  return refusal_as_server_fault([&] {
    project::ProjectMeta meta = project::parse_project(loaded.index);
    workflow::Stage stage = loaded.workflow.current_stage(meta);
    return CurrentStage{std::move(meta), std::move(stage)};
  });
}

Response subscribe_response(const std::shared_ptr<ActiveRun>& run) {
  auto queue = run->subscribe();
  std::weak_ptr<ActiveRun> weak_run = run;
  std::weak_ptr<http::EventQueue> weak_queue = queue;
  return Response::event_stream(queue, [weak_run, weak_queue] {
    auto run = weak_run.lock();
    auto queue = weak_queue.lock();
    if (run && queue) run->unsubscribe(queue);
  });
}

// Registers the run and starts its turn in the background: no suspension
// since the in-flight check, so no other request can slip in between.
Response start_run(const std::shared_ptr<AppState>& state, const asio::any_io_executor& executor,
                   const ProjectContext& project, agent::ProjectOrchestrator& orchestrator,
                   RunKind kind, std::string stage_id, std::string prompt) {
  auto run = std::make_shared<ActiveRun>(project.folder, stage_id);
  state->runs().register_run(project.slug, run);
  auto control = note_run_start(*state, project.slug, std::move(stage_id), kind, run);
  asio::co_spawn(executor,
                 run_and_broadcast(state, run,
                                   orchestrator.run_stage(std::move(prompt),
                                                          agent::DEFAULT_ALLOWED_TOOLS,
                                                          std::move(control))),
                 asio::detached);
  return subscribe_response(run);
}

Answer stage_run(std::shared_ptr<AppState> state, Request& request) {
  const auto executor = co_await asio::this_coro::executor;
  const std::string slug = request.param("slug");
  reject_if_run_in_flight(*state, slug);
  if (!state->knowledge_repo()) throw HttpError(409, "Knowledge repo (lorebank) not found");
  const ProjectContext project = resolve_project(*state, slug);
  const LoadedProject loaded = co_await load_project(*state, project);
  // Waiting for the project lock to migrate lets another request start a
  // run meanwhile.
  reject_if_run_in_flight(*state, slug);
  auto& orchestrator = orchestrator_for(*state, project);
  const auto [meta, stage] = current_stage(loaded);
  // A draft of the prompt does not make a path outside the project safe.
  loaded.workflow.check_artifact_paths(stage);
  std::string prompt;
  if (const auto* draft = state->runs().prompt_draft(slug, stage.id)) {
    prompt = *draft;
  } else {
    const Json& feedback = request.json["feedback"];
    prompt = loaded.workflow.render_prompt(
        meta, *state->knowledge_repo(),
        feedback.is_string() ? std::optional<std::string>(feedback.get<std::string>())
                             : std::nullopt);
  }
  co_return start_run(state, executor, project, orchestrator, RunKind::stage, stage.id,
                      std::move(prompt));
}

Answer chat_reply(std::shared_ptr<AppState> state, Request& request) {
  const auto executor = co_await asio::this_coro::executor;
  const std::string slug = request.param("slug");
  reject_if_run_in_flight(*state, slug);
  const ProjectContext project = resolve_project(*state, slug);
  auto& orchestrator = orchestrator_for(*state, project);
  // Whatever the phase says, "closed" included; a phase that is no usable
  // file name is refused when the history is written.
  std::string stage_id = project::read_project(project.folder).phase;
  co_return start_run(state, executor, project, orchestrator, RunKind::chat, std::move(stage_id),
                      request.json["message"].get<std::string>());
}

Answer resume_stream(std::shared_ptr<AppState> state, Request& request) {
  const auto run = state->runs().find_run(request.param("slug"));
  if (!run) co_return Response::empty(204);
  co_return subscribe_response(run);
}

Answer stage_history(std::shared_ptr<AppState> state, Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  const std::string& stage_id = request.param("stage_id");
  require_valid_stage_id(stage_id);
  // A long history is read and parsed on a worker; the loop serves on.
  co_return co_await http::run_blocking(state->workers(), [&folder, &stage_id] {
    Json events = Json::array();
    for (auto& event : project::read_stage_history(folder, stage_id)) events.push_back(std::move(event));
    return Response::json(events);
  });
}

Answer approve(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const LoadedProject loaded = co_await load_project(*state, project);
  const project::ProjectMeta advanced = refusal_as_server_fault([&] {
    return loaded.workflow.approve_and_advance(project::parse_project(loaded.index),
                                               request.json["summary"].get<std::string>(),
                                               project.config.display_name);
  });
  state->runs().drop_run_and_drafts(project.slug);
  co_return Response::json(Json{{"advanced_to", advanced.phase}});
}

Answer override_gate(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const LoadedProject loaded = co_await load_project(*state, project);
  const auto advanced = loaded.workflow.override_gate(
      project::parse_project(loaded.index), request.json["summary"].get<std::string>(),
      request.json["override_reason"].get<std::string>(), project.config.display_name);
  state->runs().drop_run_and_drafts(project.slug);
  co_return Response::json(Json{{"advanced_to", advanced.phase}});
}

Answer revert(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  const LoadedProject loaded = co_await load_project(*state, project);
  // Reads the phase itself, after checking the stage id.
  const auto reverted = loaded.workflow.revert_to_stage(request.json["stage_id"].get<std::string>(),
                                                        request.json["reason"].get<std::string>(),
                                                        project.config.display_name);
  state->runs().drop_run_and_drafts(project.slug);
  co_return Response::json(Json{{"reverted_to", reverted.phase}});
}

Answer prompt_view(std::shared_ptr<AppState> state, Request& request) {
  const std::string slug = request.param("slug");
  if (!state->knowledge_repo()) throw HttpError(409, "Knowledge repo not configured");
  const LoadedProject loaded = co_await load_project(*state, resolve_project(*state, slug));
  const auto [meta, stage] = current_stage(loaded);
  std::string rendered = loaded.workflow.render_prompt(meta, *state->knowledge_repo());
  if (const auto* draft = state->runs().prompt_draft(slug, stage.id)) rendered = *draft;
  Json answer = Json::object();
  answer["stage_id"] = stage.id;
  answer["rendered"] = std::move(rendered);
  answer["original"] = stage.prompt;
  co_return Response::json(answer);
}

Answer save_prompt_draft(std::shared_ptr<AppState> state, Request& request) {
  const ProjectContext project = resolve_project(*state, request.param("slug"));
  state->runs().save_prompt_draft(project.slug, request.json["stage_id"].get<std::string>(),
                                  request.json["draft"].get<std::string>());
  co_return Response::empty(204);
}

Answer save_stage_inputs(std::shared_ptr<AppState> state, Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  const std::string& stage_id = request.param("stage_id");
  require_valid_stage_id(stage_id);
  auto inputs = project::read_project(folder).stage_inputs;
  auto& values = inputs[stage_id];
  values.clear();
  for (const auto& [key, value] : request.json["values"].items())
    values[key] = value.get<std::string>();
  core::Mapping stored;
  for (const auto& [stage, stage_values] : inputs) {
    core::Mapping entries;
    for (const auto& [key, value] : stage_values) entries.set(key, value);
    stored.set(stage, std::move(entries));
  }
  project::update_index_fields(folder, core::Mapping{{"stage_inputs", std::move(stored)}});
  co_return Response::empty(204);
}

Answer stage_inputs(std::shared_ptr<AppState> state, Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  const std::string& stage_id = request.param("stage_id");
  require_valid_stage_id(stage_id);
  Json values = Json::object();
  const auto inputs = project::read_project(folder).stage_inputs;
  if (const auto found = inputs.find(stage_id); found != inputs.end()) {
    for (const auto& [key, value] : found->second) values[key] = value;
  }
  co_return Response::json(values);
}

}  // namespace

http::Router run_routes(std::shared_ptr<AppState> state) {
  const auto text = [] { return Field::string().min_length(1); };
  http::Router routes;
  routes.post("/projects/{slug}/stage/run",
              BodySchema()
                  .field("feedback", Field::string().nullable().optional())
                  .empty_body(BodySchema::EmptyBody::AsEmptyObject),
              [state](Request& request) { return stage_run(state, request); });
  routes.post("/projects/{slug}/chat/reply", BodySchema().field("message", text()),
              [state](Request& request) { return chat_reply(state, request); });
  routes.get("/projects/{slug}/stage/stream",
             [state](Request& request) { return resume_stream(state, request); });
  routes.post("/projects/{slug}/approve", BodySchema().field("summary", text()),
              [state](Request& request) { return approve(state, request); });
  routes.post(
      "/projects/{slug}/approve/override",
      BodySchema().field("summary", text()).field("override_reason", text().max_length(600)),
      [state](Request& request) { return override_gate(state, request); });
  routes.post("/projects/{slug}/revert",
              BodySchema().field("stage_id", text()).field("reason", text().max_length(400)),
              [state](Request& request) { return revert(state, request); });
  routes.get("/projects/{slug}/history/{stage_id}",
             [state](Request& request) { return stage_history(state, request); });
  routes.get("/projects/{slug}/prompt",
             [state](Request& request) { return prompt_view(state, request); });
  routes.put("/projects/{slug}/stage_inputs/{stage_id}",
             BodySchema()
                 .field("values", Field::map_of(Field::string()).optional(Json::object()))
                 .empty_body(BodySchema::EmptyBody::AsEmptyObject),
             [state](Request& request) { return save_stage_inputs(state, request); });
  routes.get("/projects/{slug}/stage_inputs/{stage_id}",
             [state](Request& request) { return stage_inputs(state, request); });
  routes.post("/projects/{slug}/prompt/override",
              BodySchema().field("stage_id", text()).field("draft", text()),
              [state](Request& request) { return save_prompt_draft(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
