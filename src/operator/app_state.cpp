#include "operator/app_state.h"

#include "operator/active_run.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

std::shared_ptr<core::AsyncMutex> AppState::project_lock(const fs::path& project_folder) {
  auto& lock = project_locks_[fs::weakly_canonical(project_folder)];
  if (!lock) lock = std::make_shared<core::AsyncMutex>();
  return lock;
}

void AppState::drop_project_lock(const fs::path& project_folder) {
  project_locks_.erase(fs::weakly_canonical(project_folder));
}

bool AppState::run_in_flight(std::string_view slug) const {
  const auto found = active_runs.find(slug);
  return found != active_runs.end() && !found->second->done();
}

void AppState::forget_project(std::string_view slug) {
  if (const auto found = orchestrators.find(slug); found != orchestrators.end()) orchestrators.erase(found);
  if (const auto found = active_runs.find(slug); found != active_runs.end()) active_runs.erase(found);
  if (const auto found = prompt_overrides.find(slug); found != prompt_overrides.end()) prompt_overrides.erase(found);
}

}  // namespace orvik::operator_app
