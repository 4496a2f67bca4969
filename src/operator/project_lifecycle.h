#pragma once
// Creating a project on a workflow and deleting one (to its tombstone).
#include <optional>
#include <string>

#include "operator/app_state.h"
#include "operator/project_access.h"
#include "project/project_model.h"

namespace orvik::operator_app {

struct NewProject {
  std::string slug;
  std::string client;
  // None: the start-up playbook's reference (default_workflow_ref).
  std::optional<std::string> workflow_ref;
};

// The project at its workflow's first stage. ConflictError when no workflow
// is named and there is no start-up playbook; a workflow without stages is
// the vault's fault (StoredDataError); nothing is written either way.
project::ProjectMeta create_project(AppState& state, const NewProject& request);

// Refused (ConflictError) while a stage run is in flight: a run that ended
// after the move would write its transcript beside the tombstone. Forgets
// the project's runs, drafts and lock.
void delete_project(AppState& state, const ProjectContext& project);

}  // namespace orvik::operator_app
