// An approval with history on a vault of 2,000 projects and 5,000 commits,
// served in-process on loopback:
//
// 1. The approval's answer time with history on against history off (the
//    commit is queued behind the answer, so the two should match).
// 2. The commit itself, as the vault queue runs it after the answer (median
//    wall time of commit_project_change after an approval's file change).
//
// Run: build/release/bench/vault_history_bench [approvals]
// Setup builds the history with `git fast-import` (about 10 s).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/json_text.h"
#include "operator/app.h"
#include "operator/vault_history.h"
#include "project/project_model.h"
#include "setup/onboarding.h"
#include "support/http_client_for_tests.h"
#include "support/running_operator.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_resolver.h"
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;
using namespace orvik;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

namespace {

// A run uses three blocks of projects: approvals with history off, approvals with history on, then
// direct commits. The project numbers reach 3 * rounds - 1, so 2,000 projects allow at most 666
// rounds.
constexpr int PROJECTS = 2000;
// Counts the one commit made by git itself plus the 4,999 that the import loop writes.
constexpr int COMMITS = 5000;

// The command goes through the system shell, so redirections and && work. A non-zero status
// throws, which stops the setup before anything is measured on a half-built vault.
void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Single quotes keep spaces and other shell characters in the path literal. The path itself must
// not contain a single quote.
std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// Takes a copy, so sorting leaves the caller's list in order. The list must not be empty; an even
// count gives the upper of the two middle values, so 20 values give the eleventh smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

class Vault {
 public:
  Vault() {
    std::string pattern = (fs::temp_directory_path() / "orvik-history-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the real
    // folder name is known only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a folder in /tmp");
    root_ = pattern;
    const auto brief = orvik::testing::sample_workflow(
        "brief", "Brief", {"Intake", "Scope", "Draft", "Review", "Hand-off"});
    workflow::save_workflow(vault(), brief);
    workflow::publish(vault() / "workflows" / "brief");
    // The projects pin brief@v1, so their starting stage is read from that published version;
    // publishing therefore has to come first.
    first_stage_ = workflow::load_ref("brief@v1", vault()).stages.front().id;
    for (int i = 0; i < PROJECTS; ++i) {
      const std::string slug = "project-" + std::to_string(i);
      project::create_project(vault(), slug, "Client " + std::to_string(i), first_stage_,
                              "brief@v1");
      // The temporary stream closes at the end of the statement, so the text is on disk before git
      // adds it.
      std::ofstream(vault() / "projects" / slug / "brief.md") << "# Brief " << i << "\n";
    }
    // The branch must be called main, because the import stream below writes to refs/heads/main.
    shell("git -C " + quoted(vault()) + " init -q -b main");
    shell("git -C " + quoted(vault()) + " -c user.name=Bench -c user.email=b@example.com add -A");
    shell("git -C " + quoted(vault()) +
          " -c user.name=Bench -c user.email=b@example.com commit -q -m vault");
    // 5,000 commits in all: each rewrites one project's brief.
    const fs::path stream = root_ / "history.fi";
    {
      // The enclosing block closes the stream, which flushes it before fast-import reads the file.
      std::ofstream out(stream);
      for (int i = 1; i < COMMITS; ++i) {
        const std::string text = "# Brief revision " + std::to_string(i) + "\n";
        // The message length is declared as 6 bytes, which fits "edit 3"; i % 10 keeps the number
        // to one digit. Each commit is dated one second after the one before.
        out << "commit refs/heads/main\ncommitter Bench <b@example.com> " << 1700000000 + i
            << " +0000\n"
            << "data 6\nedit " << (i % 10) << "\n";
        // Ties the first imported commit to the existing tip of main. Later commits on the same
        // branch follow the previous one by default.
        if (i == 1) out << "from refs/heads/main^0\n";
        // The declared size must match the text exactly, newline included: revision 1 is 19 bytes.
        // The modulo wraps around, so commit 2000 edits project-0 and each project gets two or
        // three revisions.
        out << "M 100644 inline projects/project-" << (i % PROJECTS) << "/brief.md\ndata "
            << text.size() << "\n"
            << text << "\n";
      }
    }
    shell("git -C " + quoted(vault()) + " fast-import --quiet < " + quoted(stream));
    // fast-import moves the branch but leaves the index and working files alone. Without this
    // reset they would still hold the first commit's briefs and show up as changes.
    shell("git -C " + quoted(vault()) + " reset -q --hard main");
    // Stored in the repository this time, since the -c options above covered only their own
    // commands.
    shell("git -C " + quoted(vault()) + " config user.name Bench && git -C " + quoted(vault()) +
          " config user.email b@example.com");
    setup::write_config({"/usr/bin/claude", vault(), "Bench", std::nullopt, std::nullopt},
                        config_file());
  }
  ~Vault() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path vault() const { return root_ / "vault"; }
  fs::path config_file() const { return root_ / "config.json"; }

 private:
  fs::path root_;
  std::string first_stage_;
};

// Median answer time of `rounds` approvals, each on a project of its own.
double approval_ms(std::uint16_t port, int first_project, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const std::string target =
        "/api/projects/project-" + std::to_string(first_project + i) + "/approve";
    const auto start = Clock::now();
    const auto reply = orvik::testing::post_json(port, target, R"({"summary": "ok"})");
    times.push_back(Milliseconds(Clock::now() - start).count());
    // Checked after the clock has stopped; a refused approval ends the run instead of counting as
    // a fast answer.
    if (reply.status != 200) throw std::runtime_error("approve: " + reply.body);
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  spdlog::set_level(spdlog::level::warn);
  const auto setup_start = Clock::now();
  Vault vault;
  std::printf("vault: %d projects, %d commits, set up in %.1f s\n", PROJECTS, COMMITS,
              std::chrono::duration<double>(Clock::now() - setup_start).count());

  double with_history = 0;
  double without_history = 0;
  {
    // The server lives only in this block, so it is gone before the direct commits are timed.
    orvik::testing::RunningApp running(
        operator_app::create_app(std::nullopt, operator_app::AppOptions{vault.config_file()}));
    const auto port = running.port();
    // The comma operator runs the settings request first and drops its reply, then keeps the
    // median. History is thus off before the first approval.
    without_history =
        (orvik::testing::post_json(port, "/api/vault/settings", R"({"history": false})", "PUT"),
         approval_ms(port, 0, rounds));
    orvik::testing::post_json(port, "/api/vault/settings", R"({"history": true})", "PUT");
    // Starts at project number `rounds`, because the earlier approvals have already moved projects
    // 0 to rounds - 1.
    with_history = approval_ms(port, rounds, rounds);
    // Waits for the queued commits.
    orvik::testing::http_request(port, "GET", "/api/vault/status");
  }
  std::printf(
      "approval answer, median of %d: history off %.2f ms, history on %.2f ms (added %.2f ms)\n",
      rounds, without_history, with_history, with_history - without_history);

  std::vector<double> commits;
  for (int i = 0; i < rounds; ++i) {
    // Takes the third block, untouched by the approvals: with 20 rounds, project-40 to project-59.
    const std::string slug = "project-" + std::to_string(2 * rounds + i);
    // Gives the commit a real change to record; the append happens before the clock starts.
    std::ofstream(vault.vault() / "projects" / slug / "brief.md", std::ios::app) << "more\n";
    const auto start = Clock::now();
    operator_app::commit_project_change(vault.vault(),
                                        {{slug}, slug + ": save brief.md", "", "Bench"});
    commits.push_back(Milliseconds(Clock::now() - start).count());
  }
  std::printf("history commit after the answer (vault queue), median of %d: %.1f ms\n", rounds,
              median(commits));
  return 0;
}
