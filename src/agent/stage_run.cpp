/*
 * Starts an orchestrator turn from a project's rendered stage prompt.
 */
#include "agent/stage_run.h"

namespace orvik::agent {

EventStream run_current_stage(const project::ProjectWorkflow& project_workflow,
                              ProjectOrchestrator& orchestrator,
                              const std::filesystem::path& knowledge_repo,
                              const std::optional<std::string>& feedback) {
  // Called for its check alone: the result is dropped, and a throw prevents the turn.
  project_workflow.required_output_path();
  return orchestrator.run_stage(project_workflow.render_prompt(knowledge_repo, feedback));
}

}  // namespace orvik::agent
