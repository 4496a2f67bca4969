#include "operator/run_routes.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/errors.h"
#include "core/quoting.h"
#include "core/yaml_value.h"
#include "http/event_queue.h"
#include "operator/active_run.h"
#include "operator/app.h"
#include "operator/route_names.h"
#include "project/project_model.h"
#include "project/project_workflow.h"
#include "workflow/workflow_resolver.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

Json failure_event(int exit_code, const std::string& stderr_tail) {
  return Json{{"type", "turn_failed"}, {"exit_code", exit_code}, {"stderr_tail", stderr_tail}};
}

// Runs in the background until the turn ends, whoever is still listening.
asio::awaitable<void> run_and_broadcast(std::shared_ptr<ActiveRun> run, agent::EventStream events) {
  std::optional<std::string> failure;
  try {
    while (auto event = co_await events.next()) run->broadcast(run_event_json(*event));
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (failure) run->broadcast(failure_event(-1, *failure));
  run->close();
}

void reject_if_run_in_flight(const AppState& state, std::string_view slug) {
  if (state.run_in_flight(slug)) {
    throw HttpError(409, "A stage run or chat reply is already in flight for this project");
  }
}

void require_valid_stage_id(std::string_view stage_id) {
  if (!is_valid_stage_id(stage_id)) throw HttpError(400, "Invalid stage id");
}

agent::ProjectOrchestrator& orchestrator_for(AppState& state, const std::string& slug) {
  if (const auto found = state.orchestrators.find(slug); found != state.orchestrators.end()) {
    return *found->second;
  }
  const auto& config = require_config(state);
  const fs::path folder = project_dir(state, slug);
  auto command = state.permission_mcp_command.empty() ? agent::own_permission_mcp_command()
                                                      : state.permission_mcp_command;
  auto orchestrator = std::make_shared<agent::ProjectOrchestrator>(
      folder, agent::OrchestratorConfig{config.claude_binary, std::move(command), config.model});
  return *state.orchestrators.emplace(slug, std::move(orchestrator)).first->second;
}

project::ProjectWorkflow workflow_for(const AppState& state, const std::string& slug) {
  const fs::path folder = project_dir(state, slug);
  // Legacy projects are migrated here once migration exists.
  const auto& config = require_config(state);
  try {
    return project::ProjectWorkflow(folder, workflow::load_for_project(folder, config.vault_root));
  } catch (const workflow::WorkflowRefError& error) {
    throw HttpError(409, "Could not load workflow for project " + core::quote_value(slug) + ": " +
                                   error.what());
  }
}

// A phase that names no stage is a broken project, not a bad request: the
// answer is the generic server error.
[[noreturn]] void fail_as_internal(const core::InvalidInputError& error) { throw std::runtime_error(error.what()); }

workflow::Stage current_stage(const project::ProjectWorkflow& project_workflow) {
  try {
    return project_workflow.current_stage();
  } catch (const core::InvalidInputError& error) {
    fail_as_internal(error);
  }
}

const std::string* prompt_draft(const AppState& state, const std::string& slug, const std::string& stage_id) {
  const auto project = state.prompt_overrides.find(slug);
  if (project == state.prompt_overrides.end()) return nullptr;
  const auto draft = project->second.find(stage_id);
  return draft == project->second.end() ? nullptr : &draft->second;
}

// A phase change ends what the project's run and drafts were about.
void forget_run_and_drafts(AppState& state, const std::string& slug) {
  state.active_runs.erase(slug);
  state.prompt_overrides.erase(slug);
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
Response start_run(AppState& state, const asio::any_io_executor& executor, const std::string& slug,
                   agent::ProjectOrchestrator& orchestrator, fs::path folder, std::string stage_id,
                   std::string prompt) {
  auto run = std::make_shared<ActiveRun>(std::move(folder), std::move(stage_id));
  state.active_runs[slug] = run;
  asio::co_spawn(executor, run_and_broadcast(run, orchestrator.run_stage(std::move(prompt))), asio::detached);
  return subscribe_response(run);
}

Answer stage_run(std::shared_ptr<AppState> state, Request& request) {
  const auto executor = co_await asio::this_coro::executor;
  const std::string slug = request.param("slug");
  reject_if_run_in_flight(*state, slug);
  if (!state->knowledge_repo()) throw HttpError(409, "Knowledge repo (lorebank) not found");
  const auto project_workflow = workflow_for(*state, slug);
  auto& orchestrator = orchestrator_for(*state, slug);
  const auto stage = current_stage(project_workflow);
  std::string prompt;
  if (const auto* draft = prompt_draft(*state, slug, stage.id)) {
    prompt = *draft;
  } else {
    const Json& feedback = request.json["feedback"];
    prompt = project_workflow.render_prompt(
        *state->knowledge_repo(),
        feedback.is_string() ? std::optional<std::string>(feedback.get<std::string>()) : std::nullopt);
  }
  co_return start_run(*state, executor, slug, orchestrator, project_workflow.project_dir(), stage.id,
                      std::move(prompt));
}

Answer chat_reply(std::shared_ptr<AppState> state, Request& request) {
  const auto executor = co_await asio::this_coro::executor;
  const std::string slug = request.param("slug");
  reject_if_run_in_flight(*state, slug);
  auto& orchestrator = orchestrator_for(*state, slug);
  const fs::path folder = project_dir(*state, slug);
  // Whatever the phase says, "closed" included; a phase that is no usable
  // file name is refused when the history is written.
  std::string stage_id = project::read_project(folder).phase;
  co_return start_run(*state, executor, slug, orchestrator, folder, std::move(stage_id),
                      request.json["message"].get<std::string>());
}

Answer resume_stream(std::shared_ptr<AppState> state, Request& request) {
  const auto found = state->active_runs.find(request.param("slug"));
  if (found == state->active_runs.end()) co_return Response::empty(204);
  co_return subscribe_response(found->second);
}

Answer stage_history(std::shared_ptr<AppState> state, Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  const std::string& stage_id = request.param("stage_id");
  require_valid_stage_id(stage_id);
  Json events = Json::array();
  for (auto& event : read_stage_history(folder, stage_id)) events.push_back(std::move(event));
  co_return Response::json(events);
}

Json gate_blocked_answer(const project::WorkflowGateBlockedError& blocked) {
  const auto optional_text = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); };
  Json answer = Json::object();
  answer["error"] = "gate_blocked";
  answer["stage_id"] = blocked.stage_id();
  answer["verdict"] = std::string(project::to_string(blocked.verdict()));
  answer["token"] = optional_text(blocked.token());
  answer["reasoning_excerpt"] = optional_text(blocked.reasoning_excerpt());
  answer["actions"] = Json::array({"rerun", "override"});
  return answer;
}

Answer approve(std::shared_ptr<AppState> state, Request& request) {
  const std::string slug = request.param("slug");
  const auto& config = require_config(*state);
  const auto project_workflow = workflow_for(*state, slug);
  project::ProjectMeta advanced;
  try {
    advanced = project_workflow.approve_and_advance(request.json["summary"].get<std::string>(), config.display_name);
  } catch (const project::WorkflowGateBlockedError& blocked) {
    co_return Response::json(gate_blocked_answer(blocked), 409);
  } catch (const project::WorkflowStateError& error) {
    throw HttpError(409, error.what());
  } catch (const core::InvalidInputError& error) {
    fail_as_internal(error);
  }
  forget_run_and_drafts(*state, slug);
  co_return Response::json(Json{{"advanced_to", advanced.phase}});
}

Answer override_gate(std::shared_ptr<AppState> state, Request& request) {
  const std::string slug = request.param("slug");
  const auto& config = require_config(*state);
  const auto project_workflow = workflow_for(*state, slug);
  project::ProjectMeta advanced;
  try {
    advanced = project_workflow.override_gate(request.json["summary"].get<std::string>(),
                                              request.json["override_reason"].get<std::string>(),
                                              config.display_name);
  } catch (const project::WorkflowStateError& error) {
    throw HttpError(409, error.what());
  }
  forget_run_and_drafts(*state, slug);
  co_return Response::json(Json{{"advanced_to", advanced.phase}});
}

Answer revert(std::shared_ptr<AppState> state, Request& request) {
  const std::string slug = request.param("slug");
  const auto& config = require_config(*state);
  const auto project_workflow = workflow_for(*state, slug);
  const auto reverted = project_workflow.revert_to_stage(request.json["stage_id"].get<std::string>(),
                                                         request.json["reason"].get<std::string>(),
                                                         config.display_name);
  forget_run_and_drafts(*state, slug);
  co_return Response::json(Json{{"reverted_to", reverted.phase}});
}

Answer prompt_view(std::shared_ptr<AppState> state, Request& request) {
  const std::string slug = request.param("slug");
  if (!state->knowledge_repo()) throw HttpError(409, "Knowledge repo not configured");
  const auto project_workflow = workflow_for(*state, slug);
  const auto stage = current_stage(project_workflow);
  std::string rendered = project_workflow.render_prompt(*state->knowledge_repo());
  if (const auto* draft = prompt_draft(*state, slug, stage.id)) rendered = *draft;
  Json answer = Json::object();
  answer["stage_id"] = stage.id;
  answer["rendered"] = std::move(rendered);
  answer["original"] = stage.prompt;
  co_return Response::json(answer);
}

Answer save_prompt_draft(std::shared_ptr<AppState> state, Request& request) {
  const std::string slug = request.param("slug");
  project_dir(*state, slug);
  state->prompt_overrides[slug][request.json["stage_id"].get<std::string>()] =
      request.json["draft"].get<std::string>();
  co_return Response::empty(204);
}

Answer save_stage_inputs(std::shared_ptr<AppState> state, Request& request) {
  const fs::path folder = project_dir(*state, request.param("slug"));
  const std::string& stage_id = request.param("stage_id");
  require_valid_stage_id(stage_id);
  auto inputs = project::read_project(folder).stage_inputs;
  auto& values = inputs[stage_id];
  values.clear();
  for (const auto& [key, value] : request.json["values"].items()) values[key] = value.get<std::string>();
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

Json run_event_json(const agent::StreamEvent& event) {
  return std::visit(
      Overloaded{
          [](const agent::TokenDelta& token) { return Json{{"type", "token"}, {"text", token.text}}; },
          [](const agent::ToolUse& use) {
            return Json{{"type", "tool_use"}, {"tool", use.tool}, {"tool_input", use.tool_input}};
          },
          [](const agent::ToolResult& result) {
            return Json{{"type", "tool_result"}, {"tool", result.tool}, {"ok", result.ok}, {"output", result.output}};
          },
          [](const agent::TurnComplete& complete) {
            return Json{{"type", "turn_complete"}, {"stop_reason", complete.stop_reason}};
          },
          [](const agent::TurnFailed& failed) { return failure_event(failed.exit_code, failed.stderr_tail); },
      },
      event);
}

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
  routes.get("/projects/{slug}/stage/stream", [state](Request& request) { return resume_stream(state, request); });
  routes.post("/projects/{slug}/approve", BodySchema().field("summary", text()),
              [state](Request& request) { return approve(state, request); });
  routes.post("/projects/{slug}/approve/override",
              BodySchema().field("summary", text()).field("override_reason", text().max_length(600)),
              [state](Request& request) { return override_gate(state, request); });
  routes.post("/projects/{slug}/revert",
              BodySchema().field("stage_id", text()).field("reason", text().max_length(400)),
              [state](Request& request) { return revert(state, request); });
  routes.get("/projects/{slug}/history/{stage_id}",
             [state](Request& request) { return stage_history(state, request); });
  routes.get("/projects/{slug}/prompt", [state](Request& request) { return prompt_view(state, request); });
  routes.put("/projects/{slug}/stage_inputs/{stage_id}",
             BodySchema()
                 .field("values", Field::map_of(Field::string()).optional(Json::object()))
                 .empty_body(BodySchema::EmptyBody::AsEmptyObject),
             [state](Request& request) { return save_stage_inputs(state, request); });
  routes.get("/projects/{slug}/stage_inputs/{stage_id}",
             [state](Request& request) { return stage_inputs(state, request); });
  routes.post("/projects/{slug}/prompt/override", BodySchema().field("stage_id", text()).field("draft", text()),
              [state](Request& request) { return save_prompt_draft(state, request); });
  return routes;
}

}  // namespace orvik::operator_app
