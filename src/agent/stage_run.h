#pragma once
// Running a project's current stage: the prompt comes from the stage state
// machine, the turn from the project's orchestrator.
#include <filesystem>
#include <optional>
#include <string>

#include "agent/orchestrator.h"
#include "project/project_workflow.h"

namespace orvik::agent {

// Refuses a stage without outputs before anything runs, then starts one turn
// with the rendered prompt; the caller pulls the turn's events in order.
EventStream run_current_stage(const project::ProjectWorkflow& project_workflow,
                              ProjectOrchestrator& orchestrator,
                              const std::filesystem::path& knowledge_repo,
                              const std::optional<std::string>& feedback = std::nullopt);

}  // namespace orvik::agent
