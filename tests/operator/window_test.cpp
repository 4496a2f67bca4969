// The real executable with its window on a virtual display: the page must load
// and reach the API. The screenshot stays in the build's test-output folder.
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

// Runs a helper program to its end; its exit status.
int run_program(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment, const fs::path& error_file) {
  ChildProcess program(arguments, environment, error_file);
  program.close_input();
  program.read_output();
  return program.wait(30s);
}

// How many colours a screenshot holds: a page that has not painted yet is
// one flat colour, a rendered screen has text and its anti-aliasing.
std::size_t colours_in(const fs::path& picture, const fs::path& identify, const fs::path& errors) {
  ChildProcess program({identify.string(), "-format", "%k", picture.string()}, {}, errors);
  program.close_input();
  const std::string count = program.read_output();
  program.wait(30s);
  try {
    return std::stoul(count);
  } catch (const std::exception&) {
    return 0;
  }
}

class OperatorWindowTest : public orvik::testing::TempDirTest {
 protected:
  // A configured operator, which opens on the projects dashboard.
  void configure_with_empty_vault() {
    const fs::path vault = root() / "vault";
    fs::create_directories(vault / "projects");
    orvik::testing::write_file(root() / ".config" / "workflow-operator" / "config.json",
                               "{\"claude_binary\": \"/bin/true\", \"vault_root\": \"" +
                                   vault.string() +
                                   "\", \"display_name\": \"Ana\", \"knowledge_repo\": null}");
  }
};

TEST_F(OperatorWindowTest, TheWindowShowsTheFrontEndAndThePageReachesTheApi) {
  const fs::path executable = OPERATOR_EXECUTABLE;
  const fs::path front_end = fs::path(SOURCE_DIR) / "web" / "operator" / "dist";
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

  configure_with_empty_vault();

  // The wrapper tells where its display is and which process is the operator.
  const fs::path display_file = root() / "display.txt";
  const std::string report_and_run =
      "echo \"$DISPLAY $XAUTHORITY $$\" > '" + display_file.string() + "'; exec \"$0\"";
  ChildProcess window(
      {xvfb_run->string(), "-a", "-s", "-screen 0 1600x1000x24", "/bin/sh", "-c", report_and_run,
       executable.string()},
      {"HOME=" + root().string(), "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
       "WORKFLOW_OPERATOR_LOG_LEVEL=debug", "WORKFLOW_OPERATOR_FRONTEND_DIST=" + front_end.string(),
       "WORKFLOW_OPERATOR_HEADLESS", "WORKFLOW_OPERATOR_FRONTEND_URL", "WORKFLOW_OPERATOR_API_TOKEN",
       "WAYLAND_DISPLAY"},
      root() / "stderr.txt");

  // The page's first call: the onboarding status.
  ASSERT_TRUE(window.wait_for_error_text("Onboarding status asked (configured: true)", 60s))
      << window.error_text();
  std::ifstream display_info(display_file);
  std::string display, authority;
  pid_t operator_pid = 0;
  display_info >> display >> authority >> operator_pid;
  ASSERT_GT(operator_pid, 0);

  const std::vector<std::string> x_client = {"DISPLAY=" + display, "XAUTHORITY=" + authority};
  if (const auto xwininfo = find_program("xwininfo")) {
    ChildProcess tree({xwininfo->string(), "-root", "-tree"}, x_client,
                         root() / "xwininfo-errors.txt");
    const std::string windows = tree.read_output();
    EXPECT_NE(windows.find("\"Orvik-Workflow\""), std::string::npos) << windows;
    EXPECT_NE(windows.find("1480x940"), std::string::npos) << windows;
  }
  const auto import = find_program("import");
  const auto identify = find_program("identify");
  if (import && identify) {
    // The page paints its dashboard some time after it asked for the list;
    // on a loaded machine that takes seconds, so look until it shows.
    EXPECT_TRUE(window.wait_for_error_text("Projects listed (0)", 60s)) << window.error_text();
    fs::create_directories(TEST_OUTPUT_DIR);
    const fs::path screenshot = fs::path(TEST_OUTPUT_DIR) / "operator-window.png";
    std::size_t colours = 0;
    for (int attempt = 0; attempt < 60 && colours < 50; ++attempt) {
      std::this_thread::sleep_for(1s);
      ASSERT_EQ(run_program({import->string(), "-window", "root", screenshot.string()}, x_client,
                            root() / "import-errors.txt"),
                0);
      colours = colours_in(screenshot, *identify, root() / "identify-errors.txt");
    }
    EXPECT_GE(colours, 50u) << "the window stayed blank; see " << screenshot;
  }

  ::kill(operator_pid, SIGTERM);
  EXPECT_NE(window.wait(30s), -1) << "xvfb-run did not end with the operator";
}

// The start-up benchmark's probe: with a selector, the window says
// "painted" once a matching element is on screen, saves the static copy
// when asked, and closes by itself.
TEST_F(OperatorWindowTest, ThePaintProbeReportsTheDashboardOnScreenAndClosesTheWindow) {
  const fs::path executable = OPERATOR_EXECUTABLE;
  const fs::path front_end = fs::path(SOURCE_DIR) / "web" / "operator" / "dist";
  if (std::getenv("ORVIK_TESTS_WITHOUT_WINDOW") != nullptr) {
    GTEST_SKIP() << "ORVIK_TESTS_WITHOUT_WINDOW is set";
  }
  const auto xvfb_run = find_program("xvfb-run");
  ASSERT_TRUE(xvfb_run) << "xvfb-run is not installed: run ./scripts/setup.sh";
  ASSERT_TRUE(fs::exists(front_end / "index.html"))
      << "the front end is not built: run ./scripts/setup.sh";
  configure_with_empty_vault();

  const fs::path saved = root() / "saved.html";
  ChildProcess window(
      {xvfb_run->string(), "-a", "-s", "-screen 0 1600x1000x24", executable.string()},
      {"HOME=" + root().string(), "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1",
       "WORKFLOW_OPERATOR_FRONTEND_DIST=" + front_end.string(),
       "ORVIK_WINDOW_PROBE=#projects-heading", "ORVIK_WINDOW_PROBE_SNAPSHOT=" + saved.string(),
       "WORKFLOW_OPERATOR_HEADLESS", "WORKFLOW_OPERATOR_FRONTEND_URL",
       "WORKFLOW_OPERATOR_API_TOKEN", "WAYLAND_DISPLAY"},
      root() / "stderr.txt");
  window.close_input();
  EXPECT_EQ(window.read_output(120s), "painted\n") << window.error_text();
  EXPECT_EQ(window.wait(30s), 0);
  const std::string page = orvik::testing::read_file(saved);
  EXPECT_NE(page.find("id=\"projects-heading\""), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<style>"), std::string::npos);
}

}  // namespace
