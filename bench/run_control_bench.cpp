// Stopping a turn, served in-process on loopback: the time from the stop
// request to the end of the run's event stream, for an agent that leaves on
// SIGTERM and for one that ignores it (and is killed after the grace). The
// stand-in agent CLI streams one token and then sleeps until stopped.
//
// Run: build/release/bench/run_control_bench (scripts/bench.sh runs every
// benchmark).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/files.h"
#include "core/json_text.h"
#include "operator/app.h"
#include "project/project_model.h"
#include "setup/onboarding.h"
#include "support/build_tree_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/running_operator.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_resolver.h"

namespace fs = std::filesystem;
using namespace orvik;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

namespace {

// A vault with one project, a knowledge repository and a configuration
// naming the fake agent.
class Vault {
 public:
  Vault() {
    std::string pattern = (fs::temp_directory_path() / "orvik-stop-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder in /tmp");
    root_ = pattern;
    workflow::save_workflow(vault(), orvik::testing::sample_workflow("brief", "Brief", {"Draft"}));
    const auto stage = workflow::load_ref("brief@draft", vault()).stages.front().id;
    project::create_project(vault(), "alpha", "Client", stage, "brief@draft");
    fs::create_directories(root_ / "lorebank" / "claude-ai");
    core::atomic_write_text(root_ / "lorebank" / "claude-ai" / "prompts.md", "# Prompts\n");
    setup::write_config({FAKE_CLAUDE_PATH, vault(), "Bench", std::nullopt, root_ / "lorebank"},
                        root_ / "config.json");
  }
  ~Vault() { fs::remove_all(root_); }

  fs::path project() const { return vault() / "projects" / "alpha"; }
  std::unique_ptr<operator_app::App> app() const {
    auto app = operator_app::create_app(std::nullopt, {root_ / "config.json"});
    app->state()->set_permission_mcp_command({"/bin/true"});
    return app;
  }

 private:
  fs::path vault() const { return root_ / "vault"; }
  fs::path root_;
};

// Milliseconds from each stop request to the end of its run's stream.
std::vector<double> stop_times(const Vault& vault, std::uint16_t port, bool ignores_sigterm, int runs) {
  core::Json steps = core::Json::array();
  if (ignores_sigterm) steps.push_back({{"ignore_sigterm", true}});
  steps.push_back({{"init", true}});
  steps.push_back({{"text", "started"}});
  steps.push_back({{"sleep_ms", 60000}});
  core::atomic_write_text(vault.project() / "fake-scenario.json", core::dump_json_line(steps));
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    orvik::testing::HttpConnection run(port);
    run.send_request("POST", "/api/projects/alpha/stage/run", "{}", {{"Content-Type", "application/json"}});
    if (run.read_until("started", std::chrono::seconds(30)).find("started") == std::string::npos)
      throw std::runtime_error("the run did not start");
    const auto asked = Clock::now();
    const auto stopped = orvik::testing::post_json(port, "/api/projects/alpha/stage/stop", "{}");
    if (stopped.status != 202) throw std::runtime_error("stop answered " + std::to_string(stopped.status));
    const std::string rest = run.read_to_close(std::chrono::seconds(30));
    times.push_back(Milliseconds(Clock::now() - asked).count());
    if (rest.find("cancelled") == std::string::npos) throw std::runtime_error("no cancelled event");
  }
  return times;
}

void report(const char* name, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-34s runs %3zu   min %8.1f ms   median %8.1f ms   max %8.1f ms\n", name, times.size(),
              times.front(), times[times.size() / 2], times.back());
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  const Vault vault;
  const orvik::testing::RunningApp running(vault.app());
  report("stop, agent leaves on SIGTERM", stop_times(vault, running.port(), false, 20));
  report("stop, agent ignores SIGTERM", stop_times(vault, running.port(), true, 3));
  return 0;
}
