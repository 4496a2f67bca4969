// The onboarding status request, which runs all five setup checks, against
// fake programs (a `claude` that prints its version, a `git` that prints a
// name), served in-process on loopback. Printed: the status request's median
// time, the median run time of each probe process run alone through the same
// child runner, and the ratio to the probes' sum. The checks run
// concurrently on the worker pool, so the ratio stays under 1x where the
// probes wait; each request also pays for HTTP and the folder checks. Two
// sets of fakes: fast ones, whose cost is starting a shell (CPU, which a
// busy two-core machine cannot overlap), and ones that wait 100 ms first, as
// a real CLI's start-up does.
//
// Run: build/release/bench/setup_bench (scripts/bench.sh runs every benchmark).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "agent/program_runner.h"
#include "core/files.h"
#include "operator/app.h"
#include "setup/onboarding.h"
#include "support/fake_programs.h"
#include "support/http_client_for_tests.h"
#include "support/running_operator.h"

namespace fs = std::filesystem;
using namespace orvik;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

namespace {

constexpr int ROUNDS = 60;

double median_ms(int rounds, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(Milliseconds(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A home folder, a search path holding the fake programs, a vault that
// Obsidian registered, a knowledge repository with skills and a saved
// configuration: every check passes.
class Machine {
 public:
  // `delay`: a command each fake runs before it answers ("" for none).
  explicit Machine(const std::string& delay) {
    std::string pattern = (fs::temp_directory_path() / "orvik-setup-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder in /tmp");
    root_ = pattern;
    claude_ = testing::write_program(root_ / "bin" / "claude", delay + std::string(testing::PRINTS_VERSION));
    git_ = testing::write_program(root_ / "bin" / "git", delay + testing::prints_name("Bench"));
    fs::create_directories(root_ / "vault" / "projects");
    fs::create_directories(root_ / "lorebank" / "skills" / "setup-claude");
    fs::create_directories(root_ / "lorebank" / "claude-ai");
    core::atomic_write_text(root_ / "lorebank" / "claude-ai" / "prompts.md", "# Prompts\n");
    fs::create_directories(root_ / "home" / ".config" / "obsidian");
    core::atomic_write_text(root_ / "home" / ".config" / "obsidian" / "obsidian.json",
                            "{\"vaults\": {\"a\": {\"path\": \"" + (root_ / "vault").string() + "\"}}}");
    setup::write_config({claude_, root_ / "vault", "Bench", std::nullopt, root_ / "lorebank"}, config_file());
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("PATH", (root_ / "bin").c_str(), 1);
    ::unsetenv(setup::KNOWLEDGE_REPO_ENV);
  }
  ~Machine() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  fs::path config_file() const { return root_ / "config.json"; }
  const fs::path& claude() const { return claude_; }
  const fs::path& git() const { return git_; }

 private:
  fs::path root_;
  fs::path claude_;
  fs::path git_;
};

bool report(const char* title, const std::string& delay) {
  const Machine machine(delay);
  const core::ProgramRun claude_probe{{machine.claude().string(), "--version"}, std::chrono::seconds(5)};
  const core::ProgramRun git_probe{{machine.git().string(), "config", "--get", "user.name"}, std::chrono::seconds(5)};
  const double claude_ms = median_ms(ROUNDS, [&] { agent::run_program(claude_probe); });
  const double git_ms = median_ms(ROUNDS, [&] { agent::run_program(git_probe); });

  const testing::RunningApp running(operator_app::create_app(std::nullopt, {machine.config_file()}));
  bool all_passed = true;
  const double status_ms = median_ms(ROUNDS, [&] {
    const auto reply = testing::http_request(running.port(), "GET", "/api/onboarding/status");
    for (const auto& [name, check] : reply.json()["checks"].items()) all_passed = all_passed && check["ok"] == true;
  });
  if (!all_passed) std::fprintf(stderr, "setup_bench: a check failed; the figures are not comparable\n");

  const double probes_ms = claude_ms + git_ms;
  std::printf("setup checks, %s: median of %d rounds\n", title, ROUNDS);
  std::printf("  probe `claude --version` alone     %8.2f ms\n", claude_ms);
  std::printf("  probe `git config` alone           %8.2f ms\n", git_ms);
  std::printf("  sum of the probes                  %8.2f ms\n", probes_ms);
  std::printf("  GET /api/onboarding/status         %8.2f ms  (%.2fx the probes' sum)\n", status_ms,
              status_ms / probes_ms);
  return all_passed;
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  const bool fast = report("fast fakes", "");
  const bool waiting = report("fakes waiting 100 ms", "/bin/sleep 0.1\n");
  return fast && waiting ? 0 : 1;
}
