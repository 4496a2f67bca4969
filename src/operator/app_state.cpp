/*
 * Hands out one mutex per project folder from a map keyed by resolved path, making the entry on
 * first request and erasing it on demand.
 */
#include "operator/app_state.h"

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

}  // namespace orvik::operator_app
