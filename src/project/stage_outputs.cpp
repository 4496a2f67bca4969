/*
 * Copies a stage's output files before a run and later pairs each copy with the file's present
 * text. keep_outputs_before_run has to come before the run writes anything, since output_changes
 * takes whatever the copy holds as the earlier state. Both derive the copy's folder from the stage
 * id, so a stage has one copy, of its latest run.
 */
#include "project/stage_outputs.h"

#include <system_error>

#include "core/files.h"
#include "core/utf8.h"
#include "project/project_files.h"
#include "project/stage_history.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

fs::path before_folder(const fs::path& project_dir, const std::string& stage_id,
                       std::string_view suffix) {
  if (!is_valid_stage_id(stage_id)) throw core::InvalidInputError("Invalid stage id");
  return bookkeeping_file(project_dir,
                          std::string(HISTORY_SUBDIR) + "/" + stage_id + std::string(suffix));
}

std::optional<std::string> text_of(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  return core::decode_with_replacement(core::read_file_bytes(path));
}

}  // namespace

void keep_outputs_before_run(const ProjectWorkflow& project, const workflow::Stage& stage) {
  const fs::path& folder = project.project_dir();
  const fs::path kept = before_folder(folder, stage.id, ".before");
  const fs::path fresh = before_folder(folder, stage.id, ".before.new");
  // An earlier call that failed midway can leave this folder behind; its stale files would
  // otherwise join the new copy.
  fs::remove_all(fresh);
  fs::create_directories(fresh);
  for (const auto& entry : stage.artifact_outputs) {
    const fs::path source = folder / entry;
    std::error_code error;
    if (!fs::is_regular_file(source, error)) continue;
    const fs::path target = fresh / entry;
    // An entry may name subfolders: "drafts/a.md" needs "drafts" inside the copy first.
    fs::create_directories(target.parent_path());
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  }
  // A rename cannot replace a folder that has files in it, so the old copy goes first, once all
  // copying has succeeded.
  fs::remove_all(kept);
  fs::rename(fresh, kept);
}

std::vector<OutputChange> output_changes(const ProjectWorkflow& project,
                                         const workflow::Stage& stage) {
  const fs::path& folder = project.project_dir();
  const fs::path kept = before_folder(folder, stage.id, ".before");
  std::vector<OutputChange> changes;
  for (const auto& entry : stage.artifact_outputs) {
    // Unchanged files are listed too, with equal texts.
    changes.push_back({entry, text_of(kept / entry), text_of(folder / entry)});
  }
  return changes;
}

}  // namespace orvik::project
