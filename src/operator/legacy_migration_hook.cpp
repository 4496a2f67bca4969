#include "operator/legacy_migration_hook.h"

#include "core/errors.h"
#include "core/quoting.h"
#include "project/legacy_migration.h"
#include "workflow/workflow_resolver.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

bool is_legacy(const ProjectContext& project) {
  try {
    return project::legacy_ref_of(project.index()).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

boost::asio::awaitable<void> migrate_if_legacy(AppState& state, const ProjectContext& project) {
  if (!state.config() || !state.knowledge_repo()) co_return;
  if (!is_legacy(project)) co_return;

  const auto mutex = state.project_lock(project.folder);
  auto lock = co_await mutex->lock();
  // The settings may have changed while waiting. The migration reads the
  // index again, so a project migrated by the lock's last holder stays as is.
  if (!state.config() || !state.knowledge_repo()) co_return;
  const std::string name = project.folder.filename().string();
  try {
    project::migrate_legacy_project(project.folder, state.config()->vault_root, state.skills_root(),
                                    *state.knowledge_repo());
  } catch (const workflow::WorkflowRefError& failure) {
    throw core::ConflictError("Legacy migration failed for project " + core::quote_value(name) +
                              ": " + failure.what());
  } catch (const std::exception& failure) {
    // A broken central workflow, playbook or overlay is the vault's fault, not
    // the request's, whatever kind the failure has. What was written stays;
    // before the reference changes the project stays legacy.
    throw core::StoredDataError("Legacy migration of " + name + " failed: " + failure.what());
  }
  project.forget_index();
}

}  // namespace orvik::operator_app
