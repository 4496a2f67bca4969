#pragma once
// Saving a file of a project from the app (a pasted briefing, workshop
// notes, a note appended, the kept side of a sync conflict): the write, then
// its record in the vault's history.
#include <string_view>

#include "operator/app_state.h"
#include "operator/project_access.h"
#include "project/conflict_copies.h"

namespace orvik::operator_app {

// The name is guarded as project::write_project_file guards it.
void save_project_file(AppState& state, const ProjectContext& project, std::string_view name,
                       std::string_view content);

// Appends a block to the project's notes (project::append_note).
void append_project_note(AppState& state, const ProjectContext& project, std::string_view block);

// Keeps one version of a file a sync tool left a conflict copy of
// (project::resolve_conflict_copy), then records the change.
project::ConflictResolution resolve_copy_and_record(AppState& state, const ProjectContext& project,
                                                    std::string_view name,
                                                    project::KeepVersion keep, bool remove_other);

}  // namespace orvik::operator_app
