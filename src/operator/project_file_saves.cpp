/*
 * Pairs each write to a project's files with a record of the change. The write comes first, so one
 * that throws leaves no record of something that did not happen. The record names the file or the
 * action and does not carry the saved content.
 */
#include "operator/project_file_saves.h"

#include "operator/vault_changes.h"
#include "project/project_files.h"
#include "project/project_notes.h"

namespace orvik::operator_app {

void save_project_file(AppState& state, const ProjectContext& project, std::string_view name,
                       std::string_view content) {
  project::write_project_file(project.folder, name, content);
  record_project_change(state, project.config, {project.slug, "save " + std::string(name)});
}

void append_project_note(AppState& state, const ProjectContext& project, std::string_view block) {
  project::append_note(project.folder, block);
  record_project_change(state, project.config, {project.slug, "append a note"});
}

project::ConflictResolution resolve_copy_and_record(AppState& state, const ProjectContext& project,
                                                    std::string_view name,
                                                    project::KeepVersion keep, bool remove_other) {
  const auto resolution = project::resolve_conflict_copy(project.folder, name, keep, remove_other);
  // Both flags are false when the resolution left the files as they were, and then there is no
  // change to record. Otherwise the label reads, for instance, "resolve conflict copy a.md, keep
  // the original".
  if (resolution.original_replaced || resolution.copy_removed) {
    const std::string kept = keep == project::KeepVersion::copy ? "the copy" : "the original";
    record_project_change(
        state, project.config,
        {project.slug, "resolve conflict copy " + std::string(name) + ", keep " + kept});
  }
  return resolution;
}

}  // namespace orvik::operator_app
