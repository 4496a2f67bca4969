#include "operator/stage_runs.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/orchestrator.h"
#include "agent/permission_relay.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/quoting.h"
#include "operator/loaded_project.h"
#include "operator/run_event_text.h"
#include "project/project_model.h"
#include "project/stage_outputs.h"

namespace asio = boost::asio;

namespace orvik::operator_app {

namespace {

using core::Json;

// Records the run just registered for the project under a fresh token and
// returns the control its turn runs with.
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
  if (const auto state = weak_state.lock()) note_run_end(*state, *run, last_event);
}

void refuse_if_run_in_flight(const AppState& state, std::string_view slug) {
  if (state.runs().run_in_flight(slug)) {
    throw core::ConflictError("A stage run or chat reply is already in flight for this project");
  }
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

// Registers the run and starts its turn in the background: no suspension
// since the in-flight check, so no other request can slip in between.
std::shared_ptr<ActiveRun> start_run(const std::shared_ptr<AppState>& state,
                                     const asio::any_io_executor& executor,
                                     const ProjectContext& project, RunKind kind,
                                     std::string stage_id, std::string prompt) {
  auto& orchestrator = orchestrator_for(*state, project);
  auto run = std::make_shared<ActiveRun>(project.folder, stage_id);
  state->runs().register_run(project.slug, run);
  auto control = note_run_start(*state, project.slug, std::move(stage_id), kind, run);
  asio::co_spawn(
      executor,
      run_and_broadcast(state, run,
                        orchestrator.run_stage(std::move(prompt), agent::DEFAULT_ALLOWED_TOOLS,
                                               std::move(control))),
      asio::detached);
  return run;
}

}  // namespace

asio::awaitable<std::shared_ptr<ActiveRun>> start_stage_run(std::shared_ptr<AppState> state,
                                                            const ProjectContext& project,
                                                            std::optional<std::string> feedback) {
  const auto executor = co_await asio::this_coro::executor;
  refuse_if_run_in_flight(*state, project.slug);
  if (!state->knowledge_repo()) throw core::ConflictError("Knowledge repo (lorebank) not found");
  const LoadedProject loaded = co_await load_project(*state, project);
  // Waiting for the project lock to migrate lets another request start a
  // run meanwhile.
  refuse_if_run_in_flight(*state, project.slug);
  const auto [meta, stage] = current_stage(loaded);
  // A draft of the prompt does not make a path outside the project safe.
  loaded.workflow.check_artifact_paths(stage);
  // What the outputs were before this run, for the comparison before approval.
  project::keep_outputs_before_run(loaded.workflow, stage);
  std::string prompt;
  if (const auto* draft = state->runs().prompt_draft(project.slug, stage.id)) {
    prompt = *draft;
  } else {
    prompt = loaded.workflow.render_prompt(meta, *state->knowledge_repo(), std::move(feedback));
  }
  co_return start_run(state, executor, project, RunKind::stage, stage.id, std::move(prompt));
}

asio::awaitable<std::shared_ptr<ActiveRun>> start_chat_reply(std::shared_ptr<AppState> state,
                                                             const ProjectContext& project,
                                                             std::string message) {
  const auto executor = co_await asio::this_coro::executor;
  refuse_if_run_in_flight(*state, project.slug);
  // Whatever the phase says, "closed" included; a phase that is no usable
  // file name is refused when the history is written.
  std::string stage_id = project::parse_project(project.index()).phase;
  co_return start_run(state, executor, project, RunKind::chat, std::move(stage_id),
                      std::move(message));
}

StoppedRun stop_run(AppState& state, const ProjectContext& project) {
  const RunRecord* record = state.runs().run_in_flight(project.slug)
                                ? state.run_states().find(project.slug, state.runs())
                                : nullptr;
  if (record == nullptr || !record->control) {
    throw core::ConflictError("No stage run in progress for " + core::quote_value(project.slug));
  }
  record->control->stop();
  // The turn's permission server is going too: nobody will read these answers.
  state.permissions().settle_run_prompts(record->token, "deny");
  return {project.slug, record->stage_id};
}

void follow_run_prompts(const std::shared_ptr<AppState>& state) {
  state->permissions().on_run_prompts_changed(
      [weak = std::weak_ptr<AppState>(state)](const std::string& token) {
        if (const auto alive = weak.lock())
          alive->run_states().prompts_changed(token, alive->runs(), alive->permissions());
      });
}

}  // namespace orvik::operator_app
