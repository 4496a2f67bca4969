#pragma once
// A project's history in the vault's git repository: each change the
// operator makes becomes one commit holding only that project's paths, and
// the commits that touched a project read back as its timeline. Commits go
// through an index of their own, so what the user has staged, and every
// other file, stays as it was; `.history/` (agent transcripts) is never
// committed. Blocking: the vault queue runs these.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvik::operator_app {

struct ProjectChange {
  // Folder names under projects/ whose state the commit takes: the slug, and
  // for a deletion its tombstone too (so the move reads as a rename).
  std::vector<std::string> folders;
  std::string subject;  // "acme-brief: approve draft-spec → qa-gate"
  std::string body;     // may be empty
  std::string author;   // the display name
};

enum class CommitOutcome { committed, unchanged, no_repository };

// Throws core::Error with git's explanation when git refuses (a hook, a
// locked ref); the files stay as the change left them either way.
CommitOutcome commit_project_change(const std::filesystem::path& vault_root,
                                    const ProjectChange& change);

struct TimelineEntry {
  std::string commit;
  std::string author;
  std::string time;  // ISO 8601 in UTC: 2026-12-18T10:15:00Z
  std::string message;
  std::vector<std::string> files;  // relative to the project folder
};

// Newest first, at most `limit`; empty without a repository.
std::vector<TimelineEntry> project_timeline(const std::filesystem::path& vault_root,
                                            const std::string& slug, std::size_t limit = 500);

struct FileChange {
  std::string path;    // relative to the project folder
  std::string status;  // "added", "modified" or "deleted"
  // The texts; none where the file did not exist, or is not UTF-8 text, or
  // is larger than the diff view takes (then `binary` or `too_large`).
  std::optional<std::string> before;
  std::optional<std::string> after;
  bool binary = false;
  bool too_large = false;
};

struct CommitChanges {
  TimelineEntry entry;
  std::vector<FileChange> files;
};

// InvalidInputError for an id that is not 7 to 40 hexadecimal digits;
// NotFoundError when there is no repository, no such commit, or the commit
// did not touch the project.
CommitChanges project_commit(const std::filesystem::path& vault_root, const std::string& slug,
                             const std::string& commit);

}  // namespace orvik::operator_app
