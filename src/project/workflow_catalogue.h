#pragma once
// The central workflows as both applications manage them: a workflow named
// by a request, its published versions with the projects that pin each,
// overwriting and deleting a version (pinned ones refused), and ingesting an
// installed playbook.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/playbook_ingest.h"
#include "workflow/playbook_loader.h"

namespace orvik::project {

// `<root>/workflows/<id>`, the id checked before any path is built from it:
// InvalidInputError "Invalid workflow id: '<id>'"; NotFoundError "No
// workflow at '<id>'" for an id too long to be a folder name.
std::filesystem::path named_workflow_folder(const std::filesystem::path& root,
                                            std::string_view workflow_id);
// The same for a workflow that must be there: NotFoundError "No workflow at
// '<id>'" otherwise.
std::filesystem::path existing_workflow_folder(const std::filesystem::path& root,
                                               std::string_view workflow_id);

struct VersionPins {
  std::string version;
  std::vector<std::string> pinned_projects;
};
// In version order, from one pass over the project indexes.
std::vector<VersionPins> versions_with_pins(const std::filesystem::path& root,
                                            std::string_view workflow_id);

// Replaces the version with the draft; a pinned one only with `force`.
// A segment that is no version name never reaches the file system
// (NotFoundError naming the path). Gives the projects that pin it.
std::vector<std::string> overwrite_pinned_version(const std::filesystem::path& root,
                                                  std::string_view workflow_id,
                                                  const std::string& version, bool force);
// Refused for a version that a project pins (workflow::VersionInUseError).
void delete_unpinned_version(const std::filesystem::path& root, std::string_view workflow_id,
                             const std::string& version);

// The installed playbooks' folder names.
std::vector<std::string> available_playbook_names(const std::filesystem::path& skills_root);
// NotFoundError "Playbook not found: <name>"; an invalid playbook is
// InvalidInputError.
workflow::Playbook installed_playbook(const std::filesystem::path& skills_root,
                                      const std::string& playbook_name);

struct Ingested {
  std::string workflow_id;
  std::optional<std::string> version;  // the latest, when published
};
// WorkflowExistsError when the workflow is there already; a prompt reference
// that cannot be resolved is InvalidInputError; nothing is written then.
Ingested ingest(const workflow::Playbook& playbook, const std::filesystem::path& root,
                const std::filesystem::path& knowledge_repo, workflow::PublishOnIngest publish_v1);

}  // namespace orvik::project
