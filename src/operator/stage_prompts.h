#pragma once
// What goes into a stage's run besides the workflow: the prompt as it will
// be sent (rendered, or the in-memory draft that replaces it), the
// operator's inputs per stage, and the transcripts of earlier runs.
#include <boost/asio/awaitable.hpp>

#include <map>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "operator/app_state.h"
#include "operator/project_access.h"

namespace orvik::operator_app {

struct PromptView {
  std::string stage_id;
  std::string rendered;  // the draft when there is one
  std::string original;  // the stage's prompt as the workflow has it
};

// Needs a located knowledge repository (ConflictError "Knowledge repo not
// configured"); a legacy project is migrated first.
boost::asio::awaitable<PromptView> prompt_view(AppState& state, const ProjectContext& project);

// Kept in memory until the stage is approved, overridden or reverted.
void save_prompt_draft(AppState& state, const ProjectContext& project, std::string stage_id,
                       std::string draft);

using StageInputs = std::map<std::string, std::string>;

// InvalidInputError "Invalid stage id" for an id that is no plain name.
StageInputs stage_inputs(const ProjectContext& project, const std::string& stage_id);
// Replaces the stage's inputs in the index, the other stages' kept.
void save_stage_inputs(const ProjectContext& project, const std::string& stage_id,
                       const StageInputs& values);

// Every event of the stage's runs, oldest first; read on a worker, since a
// long history takes a while.
boost::asio::awaitable<std::vector<core::Json>> stage_history(AppState& state,
                                                              const ProjectContext& project,
                                                              const std::string& stage_id);

}  // namespace orvik::operator_app
