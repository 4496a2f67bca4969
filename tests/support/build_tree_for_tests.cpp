/*
 * Turns paths relative to the build tree into absolute ones, searching upwards from the running
 * executable once and keeping each answer under a mutex, so the returned pointers stay valid for
 * later callers.
 */
#include "support/build_tree_for_tests.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

fs::path build_tree() {
  const fs::path executable = fs::read_symlink("/proc/self/exe");
  for (fs::path folder = executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (fs::exists(folder / "CMakeCache.txt")) return folder;
    // The parent of the root folder is the root itself, so without this stop the loop would not
    // end.
    if (folder == folder.root_path()) break;
  }
  throw std::runtime_error("No build tree (CMakeCache.txt) above " + executable.string());
}

}  // namespace

const char* in_build_tree(const char* relative) {
  static std::mutex mutex;
  static std::map<std::string, std::string> answers;  // nodes stay put: their text is handed out
  std::lock_guard lock(mutex);
  auto [found, added] = answers.try_emplace(relative);
  if (added) {
    static const fs::path tree = build_tree();
    found->second = (tree / relative).lexically_normal().string();
  }
  return found->second.c_str();
}

}  // namespace orvik::testing
