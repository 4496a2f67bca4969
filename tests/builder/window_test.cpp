// The real builder executable with its window on a virtual display: the page
// must load, reach the API and, the builder being set up, open on the
// workflow list. The screenshot stays in the build's test-output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/window.h"
#include "support/build_tree_for_tests.h"
#include "support/child_process_for_tests.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvik::testing::ChildProcess;
using namespace std::chrono_literals;

std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

class BuilderWindowTest : public orvik::testing::TempDirTest {};

TEST_F(BuilderWindowTest, TheWindowShowsTheWorkflowListOfASetUpBuilder) {
  const fs::path executable = BUILDER_EXECUTABLE;
  const fs::path front_end = fs::path(SOURCE_DIR) / "web" / "builder" / "dist";
  // ./scripts/setup.sh installs Xvfb and builds the front end, so without
  // them the set-up is broken and the test fails; a machine meant to run
  // without a display says so explicitly.
  if (std::getenv("ORVIK_TESTS_WITHOUT_WINDOW") != nullptr) {
    GTEST_SKIP() << "ORVIK_TESTS_WITHOUT_WINDOW is set";
  }
  const auto xvfb_run = find_program("xvfb-run");
  ASSERT_TRUE(xvfb_run) << "xvfb-run is not installed: run ./scripts/setup.sh, or set "
                           "ORVIK_TESTS_WITHOUT_WINDOW=1 to leave the window untested";
  ASSERT_TRUE(fs::exists(executable.parent_path() / orvik::desktop::WINDOW_MODULE_FILE))
      << "the window module is not built beside " << executable;
  ASSERT_TRUE(fs::exists(front_end / "index.html"))
      << "the front end is not built (" << front_end << "): run ./scripts/setup.sh, or set "
      << "ORVIK_TESTS_WITHOUT_WINDOW=1 to leave the window untested";

  // A set-up builder whose vault holds one workflow: the page opens on the list.
  const fs::path vault = root() / "vault";
  orvik::testing::write_file(root() / ".config" / "workflow-builder" / "config.json",
                             "{\"shared_folder\": \"" + vault.string() + "\"}\n");
  orvik::testing::write_file(vault / "workflows" / "client-brief" / "workflow.md",
                             "---\nid: client-brief\nname: Client brief\ndescription: Draft and review\n"
                             "schema_version: 1\ncapability_pack: documents\ncreated: 2024-01-02\n"
                             "updated: 2024-01-03T09:30:00\nstages:\n- 01-draft.md\n---\n");
  orvik::testing::write_file(vault / "workflows" / "client-brief" / "stages" / "01-draft.md",
                             "---\nname: Draft\ngoal: ''\noperator_inputs: []\nartifact_inputs: []\n"
                             "artifact_outputs: []\ngate: false\ncapability_pack_override: null\n---\n");

  // The wrapper tells where its display is and which process is the builder.
  const fs::path display_file = root() / "display.txt";
  const std::string report_and_run =
      "echo \"$DISPLAY $XAUTHORITY $$\" > '" + display_file.string() + "'; exec \"$0\"";
  ChildProcess window(
      {xvfb_run->string(), "-a", "-s", "-screen 0 1600x1000x24", "/bin/sh", "-c", report_and_run,
       executable.string()},
      {"HOME=" + root().string(), "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
       "WORKFLOW_BUILDER_LOG_LEVEL=debug", "WORKFLOW_BUILDER_FRONTEND_DIST=" + front_end.string(),
       "WORKFLOW_BUILDER_HEADLESS", "WORKFLOW_BUILDER_FRONTEND_URL", "WORKFLOW_BUILDER_SHARED_FOLDER",
       "WORKFLOW_BUILDER_API_TOKEN", "WAYLAND_DISPLAY"},
      root() / "stderr.txt");

  // The page's first call: the setup status, which sends it to the list.
  ASSERT_TRUE(window.wait_for_error_text("Setup status asked (configured: true)", 60s)) << window.error_text();
  std::ifstream display_info(display_file);
  std::string display, authority;
  pid_t builder_pid = 0;
  display_info >> display >> authority >> builder_pid;
  ASSERT_GT(builder_pid, 0);

  const std::vector<std::string> x_client = {"DISPLAY=" + display, "XAUTHORITY=" + authority};
  if (const auto xwininfo = find_program("xwininfo")) {
    ChildProcess tree({xwininfo->string(), "-root", "-tree"}, x_client, root() / "xwininfo-errors.txt");
    const std::string windows = tree.read_output();
    EXPECT_NE(windows.find("\"Orvik Workflow Builder\""), std::string::npos) << windows;
    EXPECT_NE(windows.find("1480x940"), std::string::npos) << windows;
  }
  if (const auto import = find_program("import")) {
    std::this_thread::sleep_for(1s);  // let the page render its answer
    fs::create_directories(TEST_OUTPUT_DIR);
    const fs::path screenshot = fs::path(TEST_OUTPUT_DIR) / "builder-window.png";
    ChildProcess capture({import->string(), "-window", "root", screenshot.string()}, x_client,
                         root() / "import-errors.txt");
    capture.close_input();
    capture.read_output();
    EXPECT_EQ(capture.wait(30s), 0);
    EXPECT_TRUE(fs::exists(screenshot));
  }

  ::kill(builder_pid, SIGTERM);
  EXPECT_NE(window.wait(30s), -1) << "xvfb-run did not end with the builder";
}

}  // namespace
