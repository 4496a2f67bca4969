#include "operator/legacy_migration_hook.h"

#include <stdexcept>

#include "core/quoting.h"
#include "http/response.h"
#include "project/legacy_migration.h"
#include "workflow/playbook_loader.h"
#include "workflow/workflow_resolver.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

boost::asio::awaitable<void> migrate_if_legacy(AppState& state, fs::path project_folder) {
  if (!state.config() || !state.knowledge_repo()) co_return;
  if (!project::legacy_ref_of(project_folder)) co_return;

  const auto mutex = state.project_lock(project_folder);
  auto lock = co_await mutex->lock();
  // The settings may have changed while waiting. The migration reads the
  // index again, so a project migrated by the lock's last holder stays as is.
  if (!state.config() || !state.knowledge_repo()) co_return;
  try {
    project::migrate_legacy_project(project_folder, state.config()->vault_root, state.skills_root(),
                                    *state.knowledge_repo());
  } catch (const workflow::WorkflowRefError& failure) {
    throw http::HttpError(409, "Legacy migration failed for project " +
                                   core::quote_value(project_folder.filename().string()) + ": " +
                                   failure.what());
  } catch (const std::exception& failure) {
    // A broken central workflow, playbook or overlay is the vault's fault, not
    // the request's: a server error, whatever kind the failure has. What was
    // written stays; before the reference changes the project stays legacy.
    throw std::runtime_error("Legacy migration of " + project_folder.filename().string() +
                             " failed: " + failure.what());
  }
}

std::optional<std::string> default_workflow_ref(const AppState& state) {
  if (!state.playbook()) return std::nullopt;
  return "playbook:" + project::playbook_ref_id(state.playbook()->name);
}

}  // namespace orvik::operator_app
