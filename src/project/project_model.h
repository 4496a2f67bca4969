#pragma once
// Project folders under `<vault>/projects/<slug>/`: the index `index.md`, a
// front-matter document holding the project's state, and the append-only
// event log `events.md`. Every call re-reads the files, so hand edits made in
// Obsidian or pulled from git are seen at once; nothing is cached or locked.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/dates.h"
#include "core/yaml_value.h"

namespace orvik::project {

inline constexpr std::string_view PROJECTS_DIRNAME = "projects";
inline constexpr std::string_view INDEX_FILENAME = "index.md";
inline constexpr std::string_view EVENTS_FILENAME = "events.md";
inline constexpr std::string_view PROJECT_TAG = "ai-translator-project";
inline constexpr std::string_view TOMBSTONE_PREFIX = ".deleted-";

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

// Throws NotFoundError naming `<project_dir>/index.md` when that is not a
// regular file, InvalidInputError when it cannot be parsed. Tags are not
// checked.
ProjectMeta read_project(const std::filesystem::path& project_dir);

// Creates `<vault_root>/projects/<slug>/index.md` and nothing else. Throws
// InvalidInputError for a slug that is not a single plain folder name, and
// AlreadyExistsError when anything (even a dangling link) is at that path;
// in both cases nothing is written. The result is built from the arguments.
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

// Appends "- **<UTC stamp>** · <previous> → <new> · <approver> · <summary>"
// to `events.md`, creating it with the heading "# Events — <client>" first.
// Earlier lines are never rewritten; line breaks inside the values become
// spaces so that every entry stays one line.
void _append_event(const std::filesystem::path& project_dir, std::string_view client,
                   std::string_view previous_phase, std::string_view new_phase,
                   std::string_view approver, std::string_view summary,
                   core::SystemTime at = core::now());

}  // namespace orvik::project
