/*
 * Finds which projects in a vault refer to a workflow, grouped by the version text after the `@`.
 * One pass over the project folders builds the whole map; the query for a single version takes its
 * entry from that map, and the lookup for the workflow layer wraps that query. Nothing is kept
 * between calls, so each query reads the indexes again.
 */
#include "project/project_pins.h"

#include <algorithm>
#include <system_error>

#include "core/files.h"
#include "core/front_matter.h"
#include "project/project_files.h"
#include "project/project_model.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

// Quick exact test before parsing: an index whose bytes neither hold the
// reference nor any escape cannot pin it.
bool may_pin(const std::string& index_text, const std::string& target) {
  return index_text.find(target) != std::string::npos || index_text.find('\\') != std::string::npos;
}

}  // namespace

std::map<std::string, std::vector<std::string>> pins_by_version(const fs::path& vault_root,
                                                                const std::string& workflow_id) {
  std::map<std::string, std::vector<std::string>> pins;
  const fs::path projects = vault_root / PROJECTS_DIRNAME;
  std::error_code ec;
  if (!fs::is_directory(projects, ec)) return pins;
  // The `@` closes the id, so a search for `intake` does not also match `intake2@1`.
  const std::string prefix = workflow_id + "@";
  for (const auto& entry : fs::directory_iterator(projects, ec)) {
    const std::string slug = entry.path().filename().string();
    if (slug.starts_with(".") || !entry.is_directory(ec)) continue;
    const fs::path index = entry.path() / INDEX_FILENAME;
    if (!fs::is_regular_file(index, ec)) continue;
    try {
      const std::string text = core::read_text_file(index);
      if (!may_pin(text, prefix)) continue;
      const auto doc = core::parse_front_matter(text);
      const core::Value* ref = doc.meta.find(WORKFLOW_REF_KEY);
      if (ref && ref->is_text() && ref->as_text().starts_with(prefix)) {
        pins[ref->as_text().substr(prefix.size())].push_back(slug);
      }
    } catch (const std::exception&) {
      // An unreadable index never blocks a deletion.
    }
  }
  // Directory iteration has no defined order, so sorting is what makes the result repeatable.
  for (auto& [version, slugs] : pins) std::sort(slugs.begin(), slugs.end());
  return pins;
}

std::vector<std::string> pinned_projects(const fs::path& vault_root, const std::string& workflow_id,
                                         const std::string& version) {
  auto pins = pins_by_version(vault_root, workflow_id);
  const auto found = pins.find(version);
  return found == pins.end() ? std::vector<std::string>{} : std::move(found->second);
}

workflow::PinnedProjects pins_in(fs::path vault_root) {
  // The closure owns its path, so it may outlive the caller's; the indexes are read when it is
  // called, not here.
  return [vault_root = std::move(vault_root)](const std::string& workflow_id,
                                              const std::string& version) {
    return pinned_projects(vault_root, workflow_id, version);
  };
}

}  // namespace orvik::project
