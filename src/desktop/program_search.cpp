#include "desktop/program_search.h"

#include <mutex>

#include "agent/child_process.h"

namespace orvik::desktop {

namespace {

// Actions run on worker threads while a test may set the hook.
std::mutex search_path_mutex;
std::optional<std::string> test_search_path;

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& name) {
  std::optional<std::string> directories;
  {
    std::lock_guard lock(search_path_mutex);
    directories = test_search_path;
  }
  if (directories) return agent::find_executable_in(name, *directories);
  return agent::find_executable_on_path(name);
}

void set_program_search_path(std::optional<std::string> directories) {
  std::lock_guard lock(search_path_mutex);
  test_search_path = std::move(directories);
}

}  // namespace orvik::desktop
