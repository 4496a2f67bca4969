#pragma once
// Workflow folders: `workflow.md` (the index, front matter only) and one
// front-matter document per stage under `stages/`, whose body is the prompt.
// Stage and input ids are never stored; every load derives them from the
// stage file names.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/yaml_value.h"
#include "workflow/models.h"

namespace orvik::workflow {

inline constexpr const char* WORKFLOWS_DIRNAME = "workflows";  // under the vault root
inline constexpr const char* WORKFLOW_FILENAME = "workflow.md";
inline constexpr const char* STAGES_DIRNAME = "stages";

// `root/workflows/<workflow_id>`: the draft's folder.
std::filesystem::path workflow_folder(const std::filesystem::path& root,
                                      const std::string& workflow_id);

// A workflow folder that cannot be read or written cleanly.
class WorkflowIOError : public core::Error {
 public:
  using core::Error::Error;
};

// Throws WorkflowIOError or core::ValidationError.
Workflow load_workflow(const std::filesystem::path& folder);
// The same, telling `before_reading` each file's path just before it is
// read: workflow.md, then the stage files in their order.
Workflow load_workflow(const std::filesystem::path& folder,
                       const std::function<void(const std::filesystem::path&)>& before_reading);

// Every loadable folder under `root/workflows/`, in folder-name order; broken
// folders are skipped.
std::vector<Workflow> list_workflows(const std::filesystem::path& root);

// The longest file name the file systems we write to take, in bytes.
inline constexpr std::size_t MAX_FOLDER_NAME_BYTES = 255;
// Whether a workflow id can name a folder at all; one that cannot names no
// workflow.
bool fits_folder_name(std::string_view workflow_id);

// Writes `root/workflows/<id>/`; the id must match SLUG_RE and fit a folder
// name (WorkflowIOError otherwise).
void save_workflow(const std::filesystem::path& root, const Workflow& workflow);

// Removes the temporary siblings that a crash during a write left in the
// workflow folder and its stages (core::remove_stale_temporary_files).
void remove_stale_temporary_files(const std::filesystem::path& folder);

// Writes stage files first, then `workflow.md`, then removes stage files that
// the new index no longer lists, so the index never names a missing file;
// stale temporary siblings go first.
void write_workflow_folder(const std::filesystem::path& folder, const Workflow& workflow);

namespace detail {

// File names for a stage list: 01-intake-scoping.md, 02-untitled.md, ...
std::vector<std::string> _stage_filenames(const std::vector<Stage>& stages);

// The document text of a stage file.
std::string _serialize_stage(const Stage& stage);

}  // namespace detail

}  // namespace orvik::workflow
