#pragma once
// Published versions of a workflow: frozen copies of the draft under
// `versions/v<N>/` that projects pin by reference (`<id>@v<N>`). A version is
// never edited, only replaced whole or removed, and never while pinned
// unless the caller insists on an overwrite.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json_text.h"
#include "workflow/models.h"

namespace orvik::workflow {

inline constexpr const char* VERSIONS_DIRNAME = "versions";

// The slugs of the projects whose index pins `<workflow_id>@<version>`,
// sorted. Only the project layer reads project indexes, so the operations
// that must respect pins take this lookup from it (project::pins_in).
using PinnedProjects = std::function<std::vector<std::string>(const std::string& workflow_id,
                                                              const std::string& version)>;

// The draft has no workflow.md, so there is nothing to publish.
class NoVersionsError : public core::InvalidInputError {
 public:
  using core::InvalidInputError::InvalidInputError;
};

// A version that projects are pinned to cannot be overwritten or deleted.
class VersionInUseError : public core::Error {
 public:
  VersionInUseError(std::string workflow_id, std::string version, std::vector<std::string> pins);
  const std::string& workflow_id() const { return workflow_id_; }
  const std::string& version() const { return version_; }
  const std::vector<std::string>& pins() const { return pins_; }
  // {"message", "pinned_projects"}: what a refusal tells the client.
  core::Json detail() const;

 private:
  std::string workflow_id_;
  std::string version_;
  std::vector<std::string> pins_;
};

// The number of a version name ("v3" → 3, "v01" → 1); none for other names.
std::optional<unsigned long long> version_number(std::string_view name);

std::filesystem::path version_path(const std::filesystem::path& workflow_dir,
                                   const std::string& version);

// Version folder names, lowest number first (v2 before v10).
std::vector<std::string> list_versions(const std::filesystem::path& workflow_dir);

// Publishes the draft as the next version, or returns the latest version when
// the draft still equals it. Returns the version name that equals the draft.
// Throws core::AlreadyExistsError when another publish created the same
// version number first.
std::string publish(const std::filesystem::path& workflow_dir);

// Replaces a version with the draft; refused while pinned unless `force`.
// Returns the pins at the time of the overwrite.
std::vector<std::string> overwrite_version(const std::filesystem::path& workflow_dir,
                                           const std::string& version, const PinnedProjects& pinned,
                                           bool force = false);

// Removes an unpinned version and points the draft's `latest_version` at the
// highest one left. A name that is no version name ("v" and digits) throws
// core::NotFoundError and touches nothing; a version name without a folder
// removes nothing and refreshes `latest_version`.
void delete_version(const std::filesystem::path& workflow_dir, const std::string& version,
                    const PinnedProjects& pinned);

// Removes `root/workflows/<id>/` with its unpinned published versions. Refused
// whole (WorkflowIOError) while a project is pinned to one of its versions,
// or when the folder holds entries that are not part of a workflow.
void delete_workflow(const std::filesystem::path& root, const std::string& workflow_id,
                     const PinnedProjects& pinned);

namespace detail {

// Points the draft's `latest_version` at `version`, or removes the key.
void _set_latest_version(const std::filesystem::path& workflow_dir,
                         const std::optional<std::string>& version);

}  // namespace detail

}  // namespace orvik::workflow
