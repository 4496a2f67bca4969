// The window's first paint: from exec of the operator (window and all, under
// a private Xvfb) until the dashboard of a configured vault of 1,000
// projects is painted in the window, against the same window module started
// the same way on a static page of the same size: the painted dashboard
// saved with its styles, padded to the bytes the dashboard loaded.
//
// The window module's paint probe (ORVIK_WINDOW_PROBE, a CSS selector)
// prints "painted" once a project row is on screen and closes the window;
// a round is the time from spawning the program to reading that line. One
// unmeasured round of each side first (WebKit's caches, the saved page),
// then alternating rounds; medians with the lowest and highest round.
//
// Run: build/release/bench/window_paint_bench [rounds] (default 5). The
// operator is the one built beside this benchmark, or $ORVIK_OPERATOR; its
// window module must be built too (target orvik_window).
// `window_paint_bench show <file>` is the baseline's side: the window module
// showing that file; `window_paint_bench scene` only sets the scene up and
// keeps it, for profiling.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "desktop/window.h"
#include "project/project_model.h"
#include "setup/onboarding.h"
#include "shell/app_shell.h"
#include "support/build_tree_for_tests.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_resolver.h"
#include "workflow/workflow_versioning.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace orvik;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

namespace {

constexpr int PROJECTS = 1000;
// A project's link in a row of the dashboard's table.
constexpr const char* PAINTED_ROW = "table[aria-label=\"Projects\"] tbody tr td a";
constexpr auto ROUND_LIMIT = std::chrono::seconds(60);

void expect(bool holds, const std::string& what) {
  if (!holds) throw std::runtime_error(what);
}

struct Spread {
  double median;
  double lowest;
  double highest;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_environment,
            const fs::path& folder, int stdout_to, int extra_fd = -1) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const bool replaced = text.rfind("WORKFLOW_OPERATOR_", 0) == 0 ||
                          text.rfind("ORVIK_", 0) == 0 || text.rfind("HOME=", 0) == 0 ||
                          text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0;
    if (!replaced) environment.push_back(text);
  }
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  std::vector<char*> env_pointers;
  for (auto& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  std::vector<char*> arg_pointers;
  for (const auto& argument : argv) arg_pointers.push_back(const_cast<char*>(argument.c_str()));
  arg_pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, stdout_to, STDOUT_FILENO);
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // A group of its own, so that a round that never paints is ended whole.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, arg_pointers[0], &actions, &attributes,
                                   arg_pointers.data(), env_pointers.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  expect(failed == 0, "cannot start " + argv[0]);
  return pid;
}

// Home and a configured vault of PROJECTS projects on one published
// workflow, the fake agent and a knowledge repository.
class Scene {
 public:
  Scene() {
    std::string pattern = (fs::temp_directory_path() / "orvik-window-paint-XXXXXX").string();
    expect(::mkdtemp(pattern.data()) != nullptr, "cannot make a folder in /tmp");
    root_ = pattern;
    const auto brief = orvik::testing::sample_workflow(
        "brief", "Brief", {"Intake", "Scope", "Draft", "Review", "Hand-off"});
    workflow::save_workflow(vault(), brief);
    workflow::publish(vault() / "workflows" / "brief");
    const auto first_stage = workflow::load_ref("brief@v1", vault()).stages.front().id;
    for (int i = 0; i < PROJECTS; ++i) {
      project::create_project(vault(), "project-" + std::to_string(i),
                              "Client " + std::to_string(i), first_stage, "brief@v1");
    }
    fs::create_directories(root_ / "lorebank" / "claude-ai");
    core::atomic_write_text(root_ / "lorebank" / "claude-ai" / "prompts.md", "# Prompts\n");
    fs::create_directories(home());
    setup::write_config({FAKE_CLAUDE_PATH, vault(), "Bench", std::nullopt, root_ / "lorebank"},
                        home() / ".config" / "workflow-operator" / "config.json");
  }
  ~Scene() { fs::remove_all(root_); }

  fs::path vault() const { return root_ / "vault"; }
  fs::path home() const { return root_ / "home"; }
  fs::path saved_page() const { return root_ / "dashboard.html"; }

 private:
  fs::path root_;
};

// A private X server for the rounds.
class Display {
 public:
  Display() {
    int numbered[2];
    expect(::pipe2(numbered, O_CLOEXEC) == 0, "no pipe");
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawn(
        {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
        {}, "/", quiet, numbered[1]);
    ::close(quiet);
    ::close(numbered[1]);
    std::string number;
    char c;
    while (::read(numbered[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(numbered[0]);
    expect(!number.empty(), "Xvfb did not start");
    name_ = ":" + number;
  }
  ~Display() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// From spawning the program until it reports the paint; it closes itself then.
double paint_ms(const std::vector<std::string>& argv, std::vector<std::string> environment,
                const Scene& scene, const Display& display) {
  environment.push_back("HOME=" + scene.home().string());
  environment.push_back("DISPLAY=" + display.name());
  environment.push_back("GSETTINGS_BACKEND=memory");
  environment.push_back("NO_AT_BRIDGE=1");
  environment.push_back(std::string("ORVIK_WINDOW_PROBE=") + PAINTED_ROW);
  int out[2];
  expect(::pipe2(out, O_CLOEXEC) == 0, "no pipe");
  const auto started = Clock::now();
  const pid_t pid = spawn(argv, environment, scene.home(), out[1]);
  ::close(out[1]);
  std::string said;
  bool painted = false;
  while (!painted && Clock::now() - started < ROUND_LIMIT) {
    pollfd polled{out[0], POLLIN, 0};
    if (::poll(&polled, 1, 1000) <= 0) continue;
    char chunk[256];
    const ssize_t size = ::read(out[0], chunk, sizeof chunk);
    if (size <= 0) break;
    said.append(chunk, static_cast<std::size_t>(size));
    painted = said.find("painted\n") != std::string::npos;
  }
  const double elapsed = Milliseconds(Clock::now() - started).count();
  ::close(out[0]);
  if (!painted) ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  expect(painted, argv[0] + " did not report a paint");
  return elapsed;
}

std::string milliseconds(const Spread& spread) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f ms (%.0f-%.0f)", spread.median, spread.lowest,
                spread.highest);
  return text;
}

// The checkout's front end; this file's name is relative to the build tree's root.
fs::path frontend_dist(const fs::path& build_root) {
  if (const char* chosen = std::getenv("ORVIK_FRONTEND_DIST")) return chosen;
  const fs::path source = fs::weakly_canonical(build_root / __FILE__);
  return source.parent_path().parent_path() / "web" / "operator" / "dist";
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const char* chosen = std::getenv("ORVIK_OPERATOR");
  const fs::path executable =
      chosen ? fs::path(chosen)
             : self.parent_path().parent_path() / "src" / "operator" / "workflow-operator";
  const fs::path module = executable.parent_path() / desktop::WINDOW_MODULE_FILE;
  if (argc > 2 && std::string(argv[1]) == "show") {
    desktop::run_window(
        module, {"file://" + fs::absolute(argv[2]).string(), "Orvik-Workflow", shell::WINDOW_WIDTH,
                 shell::WINDOW_HEIGHT, desktop::Pickers::offered});
    return 0;
  }
  const bool counted = argc > 1 && argv[1][0] >= '0' && argv[1][0] <= '9';
  const int rounds = counted ? std::max(5, std::atoi(argv[1])) : 5;
  const fs::path dist = frontend_dist(self.parent_path().parent_path());
  if (!fs::exists(executable) || !fs::exists(module) || !fs::exists(dist / "index.html")) {
    std::fprintf(stderr,
                 "window_paint_bench: build workflow-operator, orvik_window and the front end "
                 "first (%s, %s)\n",
                 executable.c_str(), dist.c_str());
    return 1;
  }
  try {
    const Scene scene;
    if (argc > 1 && std::string(argv[1]) == "scene") {
      // For profiling by hand: the scene stays until standard input closes.
      std::printf("HOME=%s WORKFLOW_OPERATOR_FRONTEND_DIST=%s; close standard input to stop\n",
                  scene.home().c_str(), dist.c_str());
      std::fflush(stdout);
      while (std::getchar() != EOF) {
      }
      return 0;
    }
    const Display display;
    const std::vector<std::string> operator_argv{executable.string()};
    const std::vector<std::string> operator_environment{"WORKFLOW_OPERATOR_FRONTEND_DIST=" +
                                                        dist.string()};
    const std::vector<std::string> baseline_argv{self.string(), "show",
                                                 scene.saved_page().string()};
    const std::vector<std::string> baseline_environment{"ORVIK_OPERATOR=" + executable.string()};
    auto saving = operator_environment;
    saving.push_back("ORVIK_WINDOW_PROBE_SNAPSHOT=" + scene.saved_page().string());
    paint_ms(operator_argv, saving, scene, display);
    expect(fs::exists(scene.saved_page()), "the probe saved no page");
    paint_ms(baseline_argv, baseline_environment, scene, display);
    std::vector<double> operator_rounds, baseline_rounds;
    for (int i = 0; i < rounds; ++i) {
      operator_rounds.push_back(paint_ms(operator_argv, operator_environment, scene, display));
      baseline_rounds.push_back(paint_ms(baseline_argv, baseline_environment, scene, display));
    }
    const Spread now = spread_of(operator_rounds);
    const Spread baseline = spread_of(baseline_rounds);
    std::printf("operator: %s, medians of %d rounds (lowest-highest)\n\n", executable.c_str(),
                rounds);
    std::printf("| path | now | baseline | ratio | goal |\n|---|---|---|---|---|\n");
    char label[96];
    std::snprintf(label, sizeof label, "window first paint, dashboard of %d projects", PROJECTS);
    const auto size_kb = static_cast<double>(fs::file_size(scene.saved_page())) / 1000.0;
    char baseline_text[128];
    std::snprintf(baseline_text, sizeof baseline_text, "static page of the same size (%.0f KB): %s",
                  size_kb, milliseconds(baseline).c_str());
    std::printf("| %s | %s | %s | %.2fx | <= 1.3x |\n", label, milliseconds(now).c_str(),
                baseline_text, now.median / baseline.median);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "window_paint_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
