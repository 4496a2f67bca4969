// The workflow catalogue over a large vault, served in-process on loopback:
// 200 workflows of 10 published versions each, pinned by 10,000 projects.
//
// 1. GET /api/workflows against a plain read of the same files (every
//    draft's workflow.md and stage files, and each versions/ listing), as a
//    ratio.
// 2. GET /api/workflows/{id}/versions of one workflow, which scans every
//    project's index once per version, against one plain read of the 10,000
//    indexes.
//
// Run: build/release/bench/workflow_catalogue_bench (scripts/bench.sh runs
// every benchmark).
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
#include "operator/app.h"
#include "setup/onboarding.h"
#include "support/http_client_for_tests.h"
#include "support/running_operator.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;
using namespace orvik;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

namespace {

constexpr int WORKFLOWS = 200;
constexpr int VERSIONS = 10;
// Spread over 200 x 10 versions, this pins 5 projects to each version.
constexpr int PROJECTS = 10000;

// Shared by the setup and the requests, so both spell an id the same way.
std::string workflow_id(int number) { return "workflow-" + std::to_string(number); }

class Vault {
 public:
  Vault() {
    std::string pattern = (fs::temp_directory_path() / "orvik-catalogue-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder in /tmp");
    root_ = pattern;
    for (int w = 0; w < WORKFLOWS; ++w) {
      auto draft = orvik::testing::sample_workflow(workflow_id(w), "Workflow " + std::to_string(w),
                                                   {"Intake", "Scope", "Draft", "Review", "Hand-off"});
      for (int v = 1; v <= VERSIONS; ++v) {
        // Gives each published version content of its own.
        draft.stages[0].goal = "Goal of version " + std::to_string(v);
        // publish is given only the folder, so the changed draft has to be saved first. After the
        // last pass the draft holds the same goal as version 10.
        workflow::save_workflow(vault(), draft);
        workflow::publish(vault() / "workflows" / workflow_id(w));
      }
    }
    for (int p = 0; p < PROJECTS; ++p) {
      // The workflow changes with every project and the version after every 200. Project 0 pins
      // workflow-0@v1, project 200 workflow-0@v2, project 1999 workflow-199@v10, and project 2000
      // starts again at workflow-0@v1.
      const std::string ref = workflow_id(p % WORKFLOWS) + "@v" + std::to_string(p / WORKFLOWS % VERSIONS + 1);
      const fs::path folder = vault() / "projects" / ("project-" + std::to_string(p));
      fs::create_directories(folder);
      // The index is written directly, with just a few front-matter fields, and no other project
      // file is made.
      core::atomic_write_text(folder / "index.md", "---\ntags: [ai-translator-project]\nclient: Client\nphase: "
                                                   "stg::01-intake\nphase_entered: 2024-05-01\nworkflow_ref: " +
                                                       ref + "\n---\n");
    }
    fs::create_directories(root_ / "lorebank" / "claude-ai");
    core::atomic_write_text(root_ / "lorebank" / "claude-ai" / "prompts.md", "# Prompts\n");
    setup::write_config({"/usr/bin/claude", vault(), "Bench", std::nullopt, root_ / "lorebank"}, root_ / "config.json");
  }
  ~Vault() { fs::remove_all(root_); }

  fs::path vault() const { return root_ / "vault"; }
  // The app works on files inside this object's folder, so the Vault must outlive it.
  std::unique_ptr<operator_app::App> app() const {
    return operator_app::create_app(std::nullopt,
                                    {.config_file = root_ / "config.json", .skills_root = root_ / "skills"});
  }

 private:
  fs::path root_;
};

// Median wall time of `repeat` calls.
template <class Work>
double median_ms(int repeat, Work&& work) {
  // The list must not be empty, so `repeat` has to be at least 1. The odd counts used below, 9 and
  // 5, have a true middle value.
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    const auto started = Clock::now();
    work();
    times.push_back(Milliseconds(Clock::now() - started).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Does the file access of the catalogue request without parsing, as its baseline. The byte total
// shows the caller that something was read.
std::size_t read_drafts(const fs::path& vault) {
  std::size_t bytes = 0;
  for (const auto& folder : fs::directory_iterator(vault / "workflows")) {
    bytes += core::read_file_bytes(folder.path() / "workflow.md").size();
    for (const auto& stage : fs::directory_iterator(folder.path() / "stages")) {
      bytes += core::read_file_bytes(stage.path()).size();
    }
    // Published versions are only listed, not opened; adding the length of each path puts the
    // listing's result to use.
    for (const auto& version : fs::directory_iterator(folder.path() / "versions")) bytes += version.path().native().size();
  }
  return bytes;
}

std::size_t read_indexes(const fs::path& vault) {
  std::size_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(vault / "projects")) {
    // Every folder under projects/ must have an index.md, which the setup guarantees.
    bytes += core::read_file_bytes(entry.path() / "index.md").size();
  }
  return bytes;
}

double timed_get(orvik::testing::HttpConnection& connection, const std::string& target, int repeat,
                 std::size_t& body_size) {
  // All calls share the caller's connection object. A status other than 200 is reported on stderr
  // but its time still counts, so such a message makes the figure meaningless. body_size keeps the
  // size of the last answer.
  return median_ms(repeat, [&] {
    const auto reply = connection.request("GET", target);
    if (reply.status != 200) std::fprintf(stderr, "GET %s answered %d\n", target.c_str(), reply.status);
    body_size = reply.body.size();
  });
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  const auto building = Clock::now();
  // Declared before the server and the connection, so it is destroyed after them and the folder is
  // not removed under a running app.
  const Vault vault;
  std::printf("Vault of %d workflows x %d versions, %d pinned projects, built in %.1f s (median wall time):\n",
              WORKFLOWS, VERSIONS, PROJECTS, Milliseconds(Clock::now() - building).count() / 1000.0);
  const orvik::testing::RunningApp running(vault.app());
  orvik::testing::HttpConnection connection(running.port());
  std::size_t body_size = 0;

  const double list = timed_get(connection, "/api/workflows", 9, body_size);
  const double drafts = median_ms(9, [&] {
    // A total of zero would mean the baseline measured an empty walk.
    if (read_drafts(vault.vault()) == 0) std::fprintf(stderr, "no workflow files read\n");
  });
  // Printed before the next request is timed, because that one overwrites body_size.
  std::printf("  GET /api/workflows:                  API %8.1f ms (%zu-byte answer), plain read %7.1f ms, ratio %.1f\n",
              list, body_size, drafts, list / drafts);

  // Workflow 7 is like any other here: 50 projects pin it, 5 for each of its ten versions.
  const double versions = timed_get(connection, "/api/workflows/" + workflow_id(7) + "/versions", 5, body_size);
  // One pass over all 10,000 indexes, not just the 50 that pin this workflow.
  const double indexes = median_ms(5, [&] {
    if (read_indexes(vault.vault()) == 0) std::fprintf(stderr, "no index files read\n");
  });
  std::printf("  GET /api/workflows/{id}/versions:    API %8.1f ms (%zu-byte answer), plain read of the %d "
              "indexes %7.1f ms, ratio %.1f\n",
              versions, body_size, PROJECTS, indexes, versions / indexes);
  return 0;
}
