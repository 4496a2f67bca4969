/*
 * Works out paths to shipped files from the executable's folder, whose parent is taken as the
 * prefix.
 */
#include "shell/install_paths.h"

#include <system_error>

#include "desktop/window.h"

namespace fs = std::filesystem;

namespace orvik::shell {

fs::path installed_data_folder(const fs::path& executable_folder) {
  return executable_folder.parent_path() / INSTALLED_DATA_FOLDER;
}

fs::path window_module_file(const fs::path& executable_folder) {
  const fs::path beside = executable_folder / desktop::WINDOW_MODULE_FILE;
  const fs::path installed =
      executable_folder.parent_path() / INSTALLED_MODULE_FOLDER / desktop::WINDOW_MODULE_FILE;
  std::error_code ignored;
  // A check that fails counts as absent and does not throw, so the fallback stays the path beside
  // the executable.
  if (!fs::exists(beside, ignored) && fs::exists(installed, ignored)) return installed;
  return beside;
}

}  // namespace orvik::shell
