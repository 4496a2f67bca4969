#pragma once
// The names inside the vault's projects folder: which slugs name a project
// folder, which names are plain names inside one, where a slug leads, and the
// plain files of a project that the user browses and edits. Every rule about
// a safe name lives here, so no request reads or writes outside its project.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/read_only_file.h"

namespace orvik::project {

inline constexpr std::string_view PROJECTS_DIRNAME = "projects";
inline constexpr std::string_view INDEX_FILENAME = "index.md";
// A project's own bookkeeping beside its index: the event log, the notes and
// the comment threads.
inline constexpr std::string_view EVENTS_FILENAME = "events.md";
inline constexpr std::string_view NOTES_FILENAME = "notes.md";
inline constexpr std::string_view COMMENTS_FILENAME = "comments.md";
// The folders the agent CLI and Obsidian keep in a project.
inline constexpr std::string_view AGENT_SUBDIR = ".claude";
inline constexpr std::string_view OBSIDIAN_SUBDIR = ".obsidian";

// The slug rule as request schemas state it; is_safe_slug adds that a slug
// never begins with "." (".", "..", hidden folders, tombstones).
inline constexpr std::string_view SAFE_SLUG_PATTERN = "^[A-Za-z0-9._-]+$";
bool is_safe_slug(std::string_view slug);

// One plain name inside a folder: not empty, ".", "..", and without "/",
// "\" or control characters (NUL among them). Project file names and stage
// ids (history file names) follow it.
bool is_plain_name(std::string_view name);

// Whether `path` names something strictly inside `folder`; both resolved.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Where a slug leads under `<vault_root>/projects`.
struct ProjectLocation {
  enum class Status { found, invalid_slug, not_found };
  Status status = Status::not_found;
  // The projects root resolved, joined with the slug (itself not resolved),
  // so that messages and links show the name the user chose.
  std::filesystem::path folder;
};

// Checks in order: a safe slug, before the disk is looked at; the folder,
// links resolved, inside the projects root (a link out of it is an invalid
// slug); a regular index.md in it.
ProjectLocation locate_project(const std::filesystem::path& vault_root, std::string_view slug);

// Temporary siblings: a file being replaced (`<name>.tmp`, `<name>.<hex>.tmp`)
// and a project folder being made (`.<slug>.creating-<hex>`). Never listed;
// one older than STALE_TEMPORARY_AGE was left by a crash and is removed when
// found.
inline constexpr std::chrono::minutes STALE_TEMPORARY_AGE{5};
bool is_temporary_name(std::string_view name);
// The hidden folder a new project is made in before it is renamed into place.
std::string creating_folder_name(std::string_view slug);
// Removes `path` (a file or folder) when its name is temporary and it is
// stale; returns whether the name is temporary.
bool sweep_if_temporary(const std::filesystem::path& path);
// A folder holding nothing but temporary files (at least one): what a crash
// during an older way of creating a project left. It blocks no slug.
bool is_leftover_folder(const std::filesystem::path& folder);

// Hidden from the file listing; still readable and writable by name.
inline constexpr std::array<std::string_view, 6> EXCLUDED_PROJECT_FILES = {
    INDEX_FILENAME, EVENTS_FILENAME, COMMENTS_FILENAME,
    NOTES_FILENAME, AGENT_SUBDIR,    OBSIDIAN_SUBDIR};

struct ProjectFile {
  std::string name;
  std::int64_t size = 0;
  double modified = 0;  // seconds since the Unix epoch, with a fraction
};

// The regular files a user sees in the project folder, sorted by name:
// bookkeeping and hidden names, sub-folders and links out of the folder are
// left out.
std::vector<ProjectFile> list_project_files(const std::filesystem::path& project_dir);

// `project_dir / name`. InvalidInputError "Invalid filename" for a name that
// is not plain, and for a symbolic link that does not resolve to a place
// inside the project folder (dangling links included).
std::filesystem::path safe_child(const std::filesystem::path& project_dir, std::string_view name);

// Where a project's own bookkeeping file lies: `relative` ("comments.md",
// ".history/<stage>.jsonl", ".claude/session.txt") under the project folder.
// Every link on the way must end inside the project folder, for reads and
// writes alike; otherwise InvalidInputError "'<relative>' leads outside the
// project folder" (a dangling link too: a write would create its target).
std::filesystem::path bookkeeping_file(const std::filesystem::path& project_dir,
                                       std::string_view relative);

// safe_child for a file that must exist: NotFoundError "File '<name>' not
// found" unless it is a regular file.
std::filesystem::path existing_project_file(const std::filesystem::path& project_dir,
                                            std::string_view name);

// A plain name in the project folder that is, or leads to, a regular file:
// InvalidInputError "Invalid filename" or NotFoundError "File '<name>' not
// found" otherwise. A link is not checked for where it leads: for a caller
// that checks the target itself (a launcher opens only files in the vault).
std::filesystem::path named_project_file(const std::filesystem::path& project_dir,
                                         std::string_view name);

// A project file that is not UTF-8 text and so cannot be shown as text.
class NotTextError : public core::Error {
 public:
  explicit NotTextError(std::string_view name);
};

// A project file's text: NotFoundError "File '<name>' not found" unless it
// is a regular file, NotTextError when it is not UTF-8. Up to
// `whole_up_to` bytes it is read at once (`text`); a larger file is checked
// for UTF-8 piece by piece and handed back open (`file`), to be read in
// pieces too.
struct ProjectFileText {
  std::string text;
  std::shared_ptr<const core::ReadOnlyFile> file;
};
ProjectFileText open_project_file_text(const std::filesystem::path& project_dir, std::string_view name,
                                       std::uint64_t whole_up_to);

// Replaces a project file by name whole, creating it when missing.
void write_project_file(const std::filesystem::path& project_dir, std::string_view name,
                        std::string_view content);

}  // namespace orvik::project
