/*
 * Lays out small installation trees in a temporary folder and checks which window module path is
 * chosen for an executable's folder. The files are empty, so the lookup is tested by location
 * alone and nothing is loaded.
 */
#include "shell/install_paths.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvik::shell::window_module_file;
using orvik::testing::write_file;

class InstallPathsTest : public orvik::testing::TempDirTest {};

TEST_F(InstallPathsTest, TheWindowModuleBesideTheExecutableComesBeforeTheInstalledOne) {
  // Four layouts: a module only beside the executable, in both places, only under the prefix, and
  // in neither accepted place.
  const fs::path build_tree = root() / "build" / "src" / "operator";
  const fs::path both = root() / "both" / "bin";
  const fs::path installed = root() / "usr" / "bin";
  const fs::path bare = root() / "bare" / "bin";
  for (const fs::path& folder : {build_tree, both, installed, bare}) fs::create_directories(folder);
  write_file(build_tree / "orvik-window.so", "");
  write_file(both / "orvik-window.so", "");
  write_file(root() / "both" / "lib" / "orvik-workflow" / "orvik-window.so", "");
  write_file(root() / "usr" / "lib" / "orvik-workflow" / "orvik-window.so", "");
  // A module directly in the prefix's lib folder is not ours to load.
  write_file(root() / "bare" / "lib" / "orvik-window.so", "");
  struct Case {
    const char* name;
    fs::path executable_folder;
    fs::path expected;
  };
  // For usr/bin the installed module is sought in usr/lib/orvik-workflow, one level up from the
  // executable's folder. The last case expects a path to a file that does not exist, so a result
  // is no proof that the module is there.
  const Case cases[] = {
      {"build tree", build_tree, build_tree / "orvik-window.so"},
      {"beside wins", both, both / "orvik-window.so"},
      {"installed", installed, root() / "usr" / "lib" / "orvik-workflow" / "orvik-window.so"},
      {"neither: named where a build puts it", bare, bare / "orvik-window.so"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(window_module_file(test.executable_folder), test.expected);
  }
}

}  // namespace
