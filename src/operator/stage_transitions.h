#pragma once
// Moving a project between stages: approve the current stage (a gate's QA
// verdict checked), override a blocked gate, revert to an earlier stage.
// Each records its event, forgets the project's finished run and prompt
// drafts, and gives the project's new state.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "operator/app_state.h"
#include "operator/project_access.h"
#include "project/project_model.h"

namespace orvik::operator_app {

boost::asio::awaitable<project::ProjectMeta> approve_stage(AppState& state,
                                                           const ProjectContext& project,
                                                           std::string summary);

boost::asio::awaitable<project::ProjectMeta> override_gate(AppState& state,
                                                           const ProjectContext& project,
                                                           std::string summary, std::string reason);

boost::asio::awaitable<project::ProjectMeta> revert_stage(AppState& state,
                                                          const ProjectContext& project,
                                                          std::string stage_id, std::string reason);

}  // namespace orvik::operator_app
