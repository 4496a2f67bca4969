/*
 * Gathers and stores what belongs to a stage's run. Prompt drafts sit in memory with the state's
 * runs, while the operator's inputs are read from and written to the project's index as one field
 * that covers the stages together.
 */
#include "operator/stage_prompts.h"

#include "core/errors.h"
#include "core/yaml_value.h"
#include "http/worker_pool.h"
#include "operator/loaded_project.h"
#include "project/project_model.h"
#include "project/stage_history.h"

namespace orvik::operator_app {

namespace {

void require_valid_stage_id(std::string_view stage_id) {
  if (!project::is_valid_stage_id(stage_id)) throw core::InvalidInputError("Invalid stage id");
}

}  // namespace

boost::asio::awaitable<PromptView> prompt_view(AppState& state, const ProjectContext& project) {
  if (!state.knowledge_repo()) throw core::ConflictError("Knowledge repo not configured");
  const LoadedProject loaded = co_await load_project(state, project);
  const auto [meta, stage] = current_stage(loaded);
  std::string rendered = loaded.workflow.render_prompt(meta, *state.knowledge_repo());
  // Replaces the rendered text after the fact, so an error in rendering surfaces even when a draft
  // exists.
  if (const auto* draft = state.runs().prompt_draft(project.slug, stage.id)) rendered = *draft;
  co_return PromptView{stage.id, std::move(rendered), stage.prompt};
}

void save_prompt_draft(AppState& state, const ProjectContext& project, std::string stage_id,
                       std::string draft) {
  state.runs().save_prompt_draft(project.slug, std::move(stage_id), std::move(draft));
}

StageInputs stage_inputs(const ProjectContext& project, const std::string& stage_id) {
  require_valid_stage_id(stage_id);
  const auto inputs = project::parse_project(project.index()).stage_inputs;
  const auto found = inputs.find(stage_id);
  // A valid id without stored inputs gives an empty map, not an error.
  return found == inputs.end() ? StageInputs{} : found->second;
}

void save_stage_inputs(const ProjectContext& project, const std::string& stage_id,
                       const StageInputs& values) {
  require_valid_stage_id(stage_id);
  auto inputs = project::parse_project(project.index()).stage_inputs;
  // Adds the stage if it is new. Clearing makes this a replacement, not a merge: stored a=1, b=2
  // saved with b=3 leaves just b=3.
  auto& stored_values = inputs[stage_id];
  stored_values.clear();
  for (const auto& [key, value] : values) stored_values[key] = value;
  // The stage_inputs field is handed over as a whole, so the other stages' entries have to be put
  // back too.
  core::Mapping stored;
  for (const auto& [stage, stage_values] : inputs) {
    core::Mapping entries;
    for (const auto& [key, value] : stage_values) entries.set(key, value);
    stored.set(stage, std::move(entries));
  }
  project::update_index_fields(project.folder, core::Mapping{{"stage_inputs", std::move(stored)}});
}

boost::asio::awaitable<std::vector<core::Json>> stage_history(AppState& state,
                                                              const ProjectContext& project,
                                                              const std::string& stage_id) {
  require_valid_stage_id(stage_id);
  // The job uses project and stage_id by reference, so the caller must keep both alive until this
  // finishes.
  co_return co_await http::run_blocking(
      state.workers(), [&] { return project::read_stage_history(project.folder, stage_id); });
}

}  // namespace orvik::operator_app
