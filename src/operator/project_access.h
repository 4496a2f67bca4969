#pragma once
// How every request about the vault or one project starts: the configuration
// guard, the start-up playbook, and the one resolution of a slug to its
// project folder, whose index is read at most once per request.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "operator/app_state.h"
#include "project/project_model.h"
#include "setup/onboarding.h"

namespace orvik::workflow {
struct Playbook;
}

namespace orvik::operator_app {

// ConflictError "Onboarding not complete" without a configuration.
const setup::OnboardingConfig& require_config(const AppState& state);
// NotFoundError "No playbook installed under ~/.claude/skills/" without a
// start-up playbook.
const workflow::Playbook& require_playbook(const AppState& state);

// One project as a request resolved it.
class ProjectContext {
 public:
  ProjectContext(setup::OnboardingConfig config, std::string slug, std::filesystem::path folder)
      : config(std::move(config)), slug(std::move(slug)), folder(std::move(folder)) {}

  setup::OnboardingConfig config;
  std::string slug;
  // `<projects root resolved>/<slug>`, the slug itself not resolved, so that
  // messages and links show the name the user chose.
  std::filesystem::path folder;

  // The index, read on first use and kept for the rest of the request.
  const project::ProjectIndex& index() const;
  // After a write to the index (a migration): the next index() reads again.
  void forget_index() const { index_.reset(); }

 private:
  mutable std::optional<project::ProjectIndex> index_;
};

// Checks in order: a configuration (ConflictError "Onboarding not
// complete"); a safe slug (InvalidInputError "Invalid project slug:
// '<slug>'", before the disk is looked at); the folder, links resolved,
// inside the projects root (the same error); a regular index.md in it
// (NotFoundError "Project '<slug>' not found").
ProjectContext resolve_project(const AppState& state, std::string_view slug);

// The reference project creation uses when the request names none:
// "playbook:<id>" of the start-up playbook; none without one.
std::optional<std::string> default_workflow_ref(const AppState& state);

}  // namespace orvik::operator_app
