#pragma once
// Published versions of a workflow: frozen copies of the draft under
// `versions/v<N>/` that projects pin by reference (`<id>@v<N>`). A version is
// never edited, only replaced whole or removed, and never while pinned
// unless the caller insists on an overwrite.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "workflow/models.h"

namespace orvik::workflow {

inline constexpr const char* VERSIONS_DIRNAME = "versions";
inline constexpr const char* WORKFLOW_FILENAME = "workflow.md";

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

// Slugs of the projects whose index pins `<workflow_id>@<version>`, sorted.
std::vector<std::string> pinned_projects(const std::filesystem::path& vault_root,
                                         const std::string& workflow_id,
                                         const std::string& version);

// Replaces a version with the draft; refused while pinned unless `force`.
// Returns the pins at the time of the overwrite.
std::vector<std::string> overwrite_version(const std::filesystem::path& workflow_dir,
                                           const std::string& version,
                                           const std::filesystem::path& vault_root,
                                           bool force = false);

// Removes an unpinned version and points the draft's `latest_version` at the
// highest one left.
void delete_version(const std::filesystem::path& workflow_dir, const std::string& version,
                    const std::filesystem::path& vault_root);

void _copy_workflow_tree(const std::filesystem::path& draft_dir,
                         const std::filesystem::path& destination);
bool _workflow_equiv(const Workflow& a, const Workflow& b);
bool _trees_equal(const std::filesystem::path& draft_dir, const std::filesystem::path& version_dir);
void _set_latest_version(const std::filesystem::path& workflow_dir,
                         const std::optional<std::string>& version);

}  // namespace orvik::workflow
