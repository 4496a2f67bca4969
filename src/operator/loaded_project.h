#pragma once
// A project as the stage operations work on it: migrated if it was legacy,
// its index read once, and the workflow its reference pins with its overlay.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "core/errors.h"

#include "operator/app_state.h"
#include "operator/project_access.h"
#include "project/project_model.h"
#include "project/project_workflow.h"
#include "workflow/models.h"
#include "workflow/workflow_resolver.h"

namespace orvik::operator_app {

// The project's pinned workflow with its overlay. A reference that does not
// load is a ProjectRefError naming the project; a workflow that, with its
// overlay, breaks a field rule is the vault's fault (StoredDataError).
std::shared_ptr<const workflow::Workflow> project_workflow_of(const project::ProjectIndex& index,
                                                              workflow::WorkflowCache& workflows);

struct LoadedProject {
  project::ProjectIndex index;
  project::ProjectWorkflow workflow;
};

// A legacy project is migrated first; only then may this suspend.
boost::asio::awaitable<LoadedProject> load_project(AppState& state, const ProjectContext& project);

// A project whose index or phase does not fit its workflow is broken, not a
// bad request: stage runs, the prompt view and approval take the state
// machine's refusal as the vault's fault (core::StoredDataError), where gate
// override and revert answer it as invalid input.
struct CurrentStage {
  project::ProjectMeta meta;
  workflow::Stage stage;
};
// The project's state and the stage its phase names.
CurrentStage current_stage(const LoadedProject& loaded);

}  // namespace orvik::operator_app
