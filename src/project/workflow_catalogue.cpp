/*
 * Turns workflow and playbook names from a request into folders and runs the version operations on
 * them. Functions that take a workflow id pass it through named_workflow_folder first, directly or
 * by way of existing_workflow_folder, so a malformed id is refused before a path is built from it.
 * Which projects pin a version is read from the root on each call; nothing is cached here.
 */
#include "project/workflow_catalogue.h"

#include <system_error>

#include "core/errors.h"
#include "core/quoting.h"
#include "core/utf8.h"
#include "project/project_pins.h"
#include "workflow/models.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

core::NotFoundError no_workflow(const fs::path& folder, std::string_view workflow_id) {
  return core::NotFoundError(folder, "No workflow at " + core::quote_value(workflow_id));
}

}  // namespace

fs::path named_workflow_folder(const fs::path& root, std::string_view workflow_id) {
  // The pattern is tested before the length, so an id that is both malformed and too long is
  // reported as invalid, not as missing.
  if (!workflow::matches_slug_re(workflow_id)) {
    throw core::InvalidInputError("Invalid workflow id: " + core::quote_value(workflow_id));
  }
  // Too long for a folder name: no such workflow can exist.
  if (!workflow::fits_folder_name(workflow_id)) throw no_workflow({}, workflow_id);
  return workflow::workflow_folder(root, std::string(workflow_id));
}

fs::path existing_workflow_folder(const fs::path& root, std::string_view workflow_id) {
  fs::path folder = named_workflow_folder(root, workflow_id);
  std::error_code ignored;
  // With an error code the test does not throw: a path that cannot be examined counts as a missing
  // workflow.
  if (!fs::is_directory(folder, ignored)) throw no_workflow(folder, workflow_id);
  return folder;
}

std::vector<VersionPins> versions_with_pins(const fs::path& root, std::string_view workflow_id) {
  const fs::path folder = existing_workflow_folder(root, workflow_id);
  auto pins = pins_by_version(root, std::string(workflow_id));
  std::vector<VersionPins> rows;
  for (auto& version : workflow::list_versions(folder)) {
    // Looked up before the row takes over the version's string, since the key would be gone after
    // the move. A pin on a version that is not listed gets no row.
    auto found = pins.find(version);
    rows.push_back({std::move(version),
                    found == pins.end() ? std::vector<std::string>{} : std::move(found->second)});
  }
  return rows;
}

std::vector<std::string> overwrite_pinned_version(const fs::path& root,
                                                  std::string_view workflow_id,
                                                  const std::string& version, bool force) {
  const fs::path folder = named_workflow_folder(root, workflow_id);
  if (!workflow::version_number(version)) {
    // Joined as text because `/` on paths drops the left side when the right one is absolute: a
    // version of "/x" would lose the folder from the message.
    const std::string missing = (folder / workflow::VERSIONS_DIRNAME).string() + "/" + version;
    throw core::NotFoundError(missing, missing);
  }
  return workflow::overwrite_version(folder, version, pins_in(root), force);
}

void delete_unpinned_version(const fs::path& root, std::string_view workflow_id,
                             const std::string& version) {
  // A segment that is no version name is refused there before any path is
  // built from it.
  workflow::delete_version(named_workflow_folder(root, workflow_id), version, pins_in(root));
}

std::vector<std::string> available_playbook_names(const fs::path& skills_root) {
  std::vector<std::string> names;
  for (const auto& skill_file : workflow::discover_playbooks(skills_root)) {
    // Folder names on disk are bytes that need not be UTF-8, so they are made valid text here.
    names.push_back(core::decode_with_replacement(workflow::skill_folder_name(skill_file)));
  }
  return names;
}

workflow::Playbook installed_playbook(const fs::path& skills_root,
                                      const std::string& playbook_name) {
  const auto skill_file = workflow::find_playbook(skills_root, playbook_name);
  if (!skill_file) throw core::NotFoundError(skills_root, "Playbook not found: " + playbook_name);
  return workflow::load_playbook(*skill_file);
}

Ingested ingest(const workflow::Playbook& playbook, const fs::path& root,
                const fs::path& knowledge_repo, workflow::PublishOnIngest publish_v1) {
  const fs::path folder = workflow::ingest_playbook(playbook, root, knowledge_repo, publish_v1);
  const auto versions = workflow::list_versions(folder);
  // Taking the last entry relies on list_versions giving the versions in ascending order; with
  // none published there is no last entry to take.
  return {folder.filename().string(),
          versions.empty() ? std::nullopt : std::optional(versions.back())};
}

}  // namespace orvik::project
