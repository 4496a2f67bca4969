// Project detail and project listing served in-process on loopback, each
// against its baseline from the same run:
//
// 1. GET /api/projects/{slug} (a five-stage workflow, about 1.3 KB) against a
//    static file of the same size from the same server, requests per second
//    on one keep-alive connection.
// 2. GET /api/projects over 10,000 projects against an in-process plain read
//    of the same index files, median wall time.
//
// Run: build/release/bench/detail_bench [detail|list] [rounds]
// `detail_bench loop-detail N` and `loop-static N` only send N requests, for
// counting system calls per request with `strace -f -c`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/files.h"
#include "operator/app.h"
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

constexpr int REQUESTS = 20000;

// A vault with one published five-stage workflow, `projects` projects pinned
// to it, a knowledge repository, a configuration, and a front-end folder.
class Vault {
 public:
  explicit Vault(int projects) {
    std::string pattern = (fs::temp_directory_path() / "orvik-detail-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder in /tmp");
    root_ = pattern;
    const auto brief =
        orvik::testing::sample_workflow("brief", "Brief", {"Intake", "Scope", "Draft", "Review", "Hand-off"});
    workflow::save_workflow(vault(), brief);
    workflow::publish(vault() / "workflows" / "brief");
    const auto first_stage = workflow::load_ref("brief@v1", vault()).stages.front().id;
    for (int i = 0; i < projects; ++i) {
      project::create_project(vault(), "project-" + std::to_string(i), "Client " + std::to_string(i), first_stage,
                              "brief@v1");
    }
    fs::create_directories(root_ / "lorebank" / "claude-ai");
    core::atomic_write_text(root_ / "lorebank" / "claude-ai" / "prompts.md", "# Prompts\n");
    fs::create_directories(dist());
    core::atomic_write_text(dist() / "index.html", "<!doctype html>\n");
    setup::write_config({"/bin/true", vault(), "Bench", std::nullopt, root_ / "lorebank"}, root_ / "config.json");
  }
  ~Vault() { fs::remove_all(root_); }
  // Workflow files changed within the last second are parsed afresh on every
  // request; a vault in use has long settled.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }
  fs::path vault() const { return root_ / "vault"; }
  fs::path dist() const { return root_ / "dist"; }
  std::unique_ptr<operator_app::App> app() const {
    auto app = operator_app::create_app(dist(), {root_ / "config.json"});
    app->state()->set_permission_mcp_command({"/bin/true"});
    return app;
  }

 private:
  fs::path root_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Requests per second of `count` GETs of `target` on one connection.
double requests_per_second(orvik::testing::HttpConnection& connection, const std::string& target, int count) {
  const auto started = Clock::now();
  for (int i = 0; i < count; ++i) {
    const auto reply = connection.request("GET", target);
    if (reply.status != 200) throw std::runtime_error("GET " + target + " answered " + std::to_string(reply.status));
  }
  return count / std::chrono::duration<double>(Clock::now() - started).count();
}

void report_detail(int rounds) {
  const Vault vault(1);
  Vault::settle();
  // The static file is the detail answer's size, so both send the same bytes.
  std::size_t answer_size = 0;
  {
    const orvik::testing::RunningApp running(vault.app());
    orvik::testing::HttpConnection connection(running.port());
    answer_size = connection.request("GET", "/api/projects/project-0").body.size();
  }
  core::atomic_write_text(vault.dist() / "same-size.json", std::string(answer_size, 'x'));
  const orvik::testing::RunningApp running(vault.app());
  orvik::testing::HttpConnection connection(running.port());
  requests_per_second(connection, "/api/projects/project-0", 500);  // warm up
  requests_per_second(connection, "/same-size.json", 500);
  std::vector<double> detail, plain, ratios;
  for (int round = 0; round < rounds; ++round) {
    detail.push_back(requests_per_second(connection, "/api/projects/project-0", REQUESTS));
    plain.push_back(requests_per_second(connection, "/same-size.json", REQUESTS));
    ratios.push_back(detail.back() / plain.back());
  }
  std::printf("GET /api/projects/{slug} (%zu-byte answer) against a static file of that size, %d requests per "
              "round, median of %d rounds:\n  detail %8.0f req/s, static %8.0f req/s, ratio %.2f\n",
              answer_size, REQUESTS, rounds, median(detail), median(plain), median(ratios));
}

template <class Work>
double time_ms(Work&& work) {
  const auto started = Clock::now();
  work();
  return Milliseconds(Clock::now() - started).count();
}

void report_listing(int rounds) {
  constexpr int count = 10000;
  const Vault vault(count);
  Vault::settle();
  const orvik::testing::RunningApp running(vault.app());
  orvik::testing::HttpConnection connection(running.port());
  std::size_t body_size = 0;
  const auto list = [&] {
    const auto reply = connection.request("GET", "/api/projects");
    if (reply.status != 200) throw std::runtime_error("GET /api/projects answered " + std::to_string(reply.status));
    body_size = reply.body.size();
  };
  const auto plain_read = [&] {
    std::size_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(vault.vault() / "projects"))
      bytes += core::read_file_bytes(entry.path() / "index.md").size();
    if (bytes == 0) throw std::runtime_error("no index files read");
  };
  list();
  plain_read();
  std::vector<double> api, plain, ratios;
  for (int round = 0; round < rounds; ++round) {
    api.push_back(time_ms(list));
    plain.push_back(time_ms(plain_read));
    ratios.push_back(api.back() / plain.back());
  }
  std::printf("GET /api/projects, %d projects, against a plain read of the index files, median of %d rounds:\n"
              "  API %7.1f ms (%zu-byte answer), plain read %7.1f ms, ratio %.2f\n",
              count, rounds, median(api), body_size, median(plain), median(ratios));
}

// Only requests, for `strace -f -c`: the client's own calls are the same for
// both targets, so the difference per request is the server's.
void loop(const std::string& target, int count) {
  const Vault vault(1);
  core::atomic_write_text(vault.dist() / "same-size.json", std::string(1300, 'x'));
  Vault::settle();
  const orvik::testing::RunningApp running(vault.app());
  orvik::testing::HttpConnection connection(running.port());
  requests_per_second(connection, target, count);
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  const std::string only = argc > 1 ? argv[1] : "";
  const int number = argc > 2 ? std::max(1, std::atoi(argv[2])) : 0;
  if (only == "loop-detail") {
    loop("/api/projects/project-0", number ? number : 1000);
    return 0;
  }
  if (only == "loop-static") {
    loop("/same-size.json", number ? number : 1000);
    return 0;
  }
  const int rounds = number ? number : 5;
  if (only.empty() || only == "detail") report_detail(rounds);
  if (only.empty() || only == "list") report_listing(rounds);
  return 0;
}
