#pragma once
// Project folders under `<vault>/projects/<slug>/`: the index `index.md`, a
// front-matter document holding the project's state, and the append-only
// event log `events.md`. Every call re-reads the files, so hand edits made in
// Obsidian or pulled from git are seen at once; nothing is cached or locked.
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"
#include "core/errors.h"
#include "core/yaml_value.h"
#include "project/project_files.h"

namespace orvik::project {

inline constexpr std::string_view PROJECT_TAG = "ai-translator-project";
inline constexpr std::string_view TOMBSTONE_PREFIX = ".deleted-";
// The index member that names the project's workflow.
inline constexpr std::string_view WORKFLOW_REF_KEY = "workflow_ref";
// Every index member a project is read from, its tags included: the
// listing's quick reading takes exactly these, so a member added to the
// project's reading is added here too.
inline constexpr std::array<std::string_view, 11> PROJECT_INDEX_MEMBERS{
    "tags",       "client",    "phase",       "phase_entered",  "open_gaps",   "open_cycles",
    "last_event", "spec_link", "bit_us_tags", WORKFLOW_REF_KEY, "stage_inputs"};

// A project folder already exists at the slug's path (path() names it).
class SlugInUseError : public core::AlreadyExistsError {
 public:
  SlugInUseError(std::filesystem::path folder, std::string_view slug);
};

// Stage id → input key → value.
using StageInputs = std::map<std::string, std::map<std::string, std::string>>;

// The parsed index of one project.
struct ProjectMeta {
  std::string slug;  // the folder's name; never stored in the index
  std::string client;
  std::string phase;         // a stage id ("stg::01-intake") or "closed"
  core::Date phase_entered;  // local date
  std::int64_t open_gaps = 0;
  std::int64_t open_cycles = 0;
  std::optional<std::string> last_event;
  std::optional<std::string> spec_link;
  std::vector<std::string> bit_us_tags;
  std::optional<std::string> workflow_ref;
  StageInputs stage_inputs;

  friend bool operator==(const ProjectMeta&, const ProjectMeta&) = default;
};

// Every tagged project under `<vault_root>/projects/`, latest `phase_entered`
// first and folder-name order among equal dates. Hidden folders, tombstones,
// entries that are not folders and folders without an index are skipped;
// an unreadable index is skipped with a warning, an untagged one silently.
std::vector<ProjectMeta> list_projects(const std::filesystem::path& vault_root);

namespace detail {

// The listing's steps, shared with its quicker reading (project_listing).
// One index as list_projects reads it: the project, nothing when there is no
// regular file at `index` or the index is untagged; throws what list_projects
// warns about. `name` is the folder's name.
std::optional<ProjectMeta> _read_listed_index(const std::filesystem::path& index,
                                              const std::string& name);

// The same for the index's members already read: the project in the folder
// `name` of `projects_dir`, or nothing when untagged. Messages name its
// index, whose path is built only for them.
std::optional<ProjectMeta> _listed_project(const core::Mapping& meta,
                                           const std::filesystem::path& projects_dir,
                                           const std::string& name);

// The warning for an index the listing skips.
void _warn_skipped_index(const std::string& index, const std::exception& error);

}  // namespace detail

// Throws NotFoundError naming `<project_dir>/index.md` when that is not a
// regular file, InvalidInputError when it cannot be parsed. Tags are not
// checked.
ProjectMeta read_project(const std::filesystem::path& project_dir);

// The index as read once, for a request that takes more than one thing from
// it (the workflow reference and the project's state).
struct ProjectIndex {
  std::filesystem::path project_dir;
  std::string slug;            // the folder's name
  std::filesystem::path path;  // `<project_dir>/index.md`
  core::Mapping meta;
};

// Throws as read_project does for a missing index or unreadable YAML.
ProjectIndex read_index(const std::filesystem::path& project_dir);
// read_project's result for an index already read; InvalidInputError with a
// malformed-index message.
ProjectMeta parse_project(const ProjectIndex& index);
// The reference the project's workflow is loaded by: none for an absent,
// null or empty value (unlike ProjectMeta's text form of any value).
std::optional<std::string> workflow_ref_of(const ProjectIndex& index);

// Creates `<vault_root>/projects/<slug>/index.md` and nothing else. Throws
// InvalidInputError for a slug that is not safe (is_safe_slug), and
// SlugInUseError when anything (even a dangling link) is at that path;
// in both cases nothing is written. A folder holding only temporary files
// (is_leftover_folder) is taken over. The project is made in a hidden folder
// and renamed into place. The result is built from the arguments.
ProjectMeta create_project(const std::filesystem::path& vault_root, const std::string& slug,
                           const std::string& client, const std::string& initial_phase,
                           const std::optional<std::string>& workflow_ref = std::nullopt);

// Merges `fields` into the index in their order: a null value removes the
// key, any other value replaces it in place or is added last. Other keys and
// the body are kept; the file is rewritten even when nothing changed, then
// parsed (InvalidInputError after the write if the result is malformed).
ProjectMeta update_index_fields(const std::filesystem::path& project_dir,
                                const core::Mapping& fields);

// Sets `phase`, `phase_entered` (today, local) and `last_event`, rewrites the
// index, then appends one line to `events.md`. A blank approver is refused
// before any file is touched.
ProjectMeta advance_phase(const std::filesystem::path& project_dir, const std::string& new_phase,
                          const std::string& event_summary, const std::string& approver);

// Renames the folder to `.deleted-<slug>-<UTC YYYYMMDDTHHMMSSZ>-<6 hex>` beside
// it and returns the new path; nothing is removed. NotFoundError when
// `project_dir` is not a folder.
std::filesystem::path delete_project(const std::filesystem::path& project_dir);

}  // namespace orvik::project
