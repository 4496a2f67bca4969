/*
 * Guards the start of a request: it turns a missing configuration, playbook or project into the
 * matching exception, so that callers work with values known to exist. A resolved project carries
 * its own copy of the configuration, which stays the same for the whole request even if the
 * state's changes.
 */
#include "operator/project_access.h"

#include "core/errors.h"
#include "core/quoting.h"
#include "project/legacy_migration.h"
#include "project/project_files.h"
#include "workflow/playbook_loader.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

const setup::OnboardingConfig& require_config(const AppState& state) {
  if (!state.config()) throw core::ConflictError("Onboarding not complete");
  return *state.config();
}

const workflow::Playbook& require_playbook(const AppState& state) {
  if (!state.playbook()) {
    throw core::NotFoundError(state.skills_root(), "No playbook installed under ~/.claude/skills/");
  }
  return *state.playbook();
}

const project::ProjectIndex& ProjectContext::index() const {
  // Filling the cache in a const method is not synchronised, so two threads must not make the
  // first call together. The reference returned is valid until forget_index.
  if (!index_) index_ = project::read_index(folder);
  return *index_;
}

ProjectContext resolve_project(const AppState& state, std::string_view slug) {
  const auto& config = require_config(state);
  auto location = project::locate_project(config.vault_root, slug);
  switch (location.status) {
    case project::ProjectLocation::Status::found:
      return ProjectContext(config, std::string(slug), std::move(location.folder));
    case project::ProjectLocation::Status::invalid_slug:
      throw core::InvalidInputError("Invalid project slug: " + core::quote_value(slug));
    case project::ProjectLocation::Status::not_found:
      break;
  }
  // Only not_found gets here; its folder has not been moved from, so the error can name it.
  throw core::NotFoundError(location.folder, "Project " + core::quote_value(slug) + " not found");
}

std::optional<std::string> default_workflow_ref(const AppState& state) {
  if (!state.playbook()) return std::nullopt;
  return "playbook:" + project::playbook_ref_id(state.playbook()->name);
}

}  // namespace orvik::operator_app
