// The operator's loop under heavy reads, served in-process on loopback:
//
// 1. Small GETs (a project's file list) per second on an idle server, and
//    while another connection asks for the 10,000-project listing over and
//    over: the listing is built on a worker, so the loop should keep
//    answering.
// 2. The process's resident memory idle, right after one 10,000-project
//    listing, and a second later.
// 3. A 64 MiB project file read through the API against a plain read of the
//    file, and the small GETs per second while slow readers take such files.
//
// Run: build/release/bench/loop_bench (scripts/bench.sh runs every benchmark).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The reports ask for project-0 and project-1 by name, so the count must be at least 2. It also
// appears in two of the printed headings.
constexpr int PROJECTS = 10000;
// 67,108,864 bytes. The printed texts say "64 MiB" literally, so they must change together with
// this value.
constexpr std::size_t BIG_FILE = 64 * 1024 * 1024;

// Owns one temporary folder holding vault/ and, beside it, config.json. A copy would delete the
// same folder a second time, so the reports take it by const reference.
class Vault {
 public:
  explicit Vault(int projects) {
    std::string pattern = (fs::temp_directory_path() / "orvik-loop-bench-XXXXXX").string();
    // mkdtemp replaces the six X's inside the string it is given, so root_ can take the name only
    // after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder in /tmp");
    root_ = pattern;
    const auto brief =
        orvik::testing::sample_workflow("brief", "Brief", {"Intake", "Scope", "Draft", "Review", "Hand-off"});
    workflow::save_workflow(vault(), brief);
    workflow::publish(vault() / "workflows" / "brief");
    // Projects are created against "brief@v1", so saving and publishing the workflow must come
    // before this load. front() needs at least one stage.
    const auto first_stage = workflow::load_ref("brief@v1", vault()).stages.front().id;
    for (int i = 0; i < projects; ++i) {
      project::create_project(vault(), "project-" + std::to_string(i), "Client " + std::to_string(i), first_stage,
                              "brief@v1");
    }
    std::string big(BIG_FILE, 'x');
    // Puts a newline at 80, 161, 242 and so on, which gives lines of 80 letters in 81 bytes each.
    // Characters are overwritten, not inserted, so the size stays exactly BIG_FILE. The last 40
    // bytes form a line without a newline.
    for (std::size_t i = 80; i < big.size(); i += 81) big[i] = '\n';
    core::atomic_write_text(vault() / "projects" / "project-0" / "big.md", big);
    setup::write_config({"/bin/true", vault(), "Bench", std::nullopt, std::nullopt}, root_ / "config.json");
  }
  ~Vault() { fs::remove_all(root_); }

  fs::path vault() const { return root_ / "vault"; }
  // Each call builds a new app over the same config file, so every report runs its own server on
  // the same projects.
  std::unique_ptr<operator_app::App> app() const {
    return operator_app::create_app(std::nullopt, {root_ / "config.json"});
  }

 private:
  fs::path root_;
};

// The kernel gives VmRSS in kB: atof skips the blanks after the six-character label and stops at
// the unit, so "VmRSS:  204800 kB" becomes 200.0. Without such a line the result is 0.
double resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// Small GETs per second on one connection over `seconds`.
double small_gets_per_second(std::uint16_t port, double seconds) {
  orvik::testing::HttpConnection connection(port);
  int done = 0;
  const auto started = Clock::now();
  // The time is checked only between requests, so the last one may run past the limit. The rate
  // therefore divides by the time really spent: 5,000 requests in 2.5 s give 2,000.
  while (Milliseconds(Clock::now() - started).count() < seconds * 1000) {
    const auto reply = connection.request("GET", "/api/projects/project-1/files");
    // An answer other than 200 is reported but still counted in the rate.
    if (reply.status != 200) std::fprintf(stderr, "small GET answered %d\n", reply.status);
    ++done;
  }
  return done / (Milliseconds(Clock::now() - started).count() / 1000);
}

// Runs `load` on other threads until the returned guard goes.
class Background {
 public:
  // Every thread gets its own copy of `load`, but what a lambda captured by reference is shared.
  // Those objects must be declared before the guard so that they outlive its threads.
  template <class Load>
  Background(int threads, Load load) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this, load] {
        while (!stop_) load();
      });
    }
  }
  // The flag is looked at only between calls, so this waits for each running `load` to return. A
  // `load` that never returned would hang here, and leaving a thread unjoined would end the
  // process.
  ~Background() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The idle rate comes first because both later ratios divide by it. Each load sits in its own
// block, so its threads are joined before the next measurement or the server's shutdown.
void report_stall(const Vault& vault) {
  const orvik::testing::RunningApp running(vault.app());
  const auto port = running.port();
  std::printf("Small GETs (a project's file list) per second, one client, %d projects in the vault:\n", PROJECTS);
  const double idle = small_gets_per_second(port, 2);
  std::printf("  idle server                             %8.0f req/s  (baseline)\n", idle);
  {
    std::atomic<int> listings{0};
    Background listing(1, [&] {
      // A new connection for every listing; only those answered with 200 are counted.
      orvik::testing::HttpConnection connection(port);
      if (connection.request("GET", "/api/projects").status == 200) ++listings;
    });
    const double busy = small_gets_per_second(port, 4);
    std::printf("  while listings run on another client    %8.0f req/s  %5.2fx  (%d listings meanwhile)\n", busy,
                busy / idle, listings.load());
  }
  {
    std::atomic<long long> bytes{0};
    Background readers(2, [&] {
      orvik::testing::HttpConnection connection(port);
      connection.send_request("GET", "/api/projects/project-0/files/big.md");
      // A slow reader: a few KiB at a time with pauses.
      for (;;) {
        // The file holds nothing but 'x' and newlines, so this marker cannot occur in its contents
        // and the wait is bounded by the 2 ms instead.
        const std::string got = connection.read_until("\x01", std::chrono::milliseconds(2));
        bytes += static_cast<long long>(got.size());
        // `bytes` is the total of both readers over all their connections, compared with
        // 268,435,456. Leaving the loop ends this call, and the guard then starts another one on a
        // new connection.
        if (bytes.load() > static_cast<long long>(BIG_FILE) * 4) break;
        if (got.empty()) break;
      }
    });
    const double busy = small_gets_per_second(port, 2);
    std::printf("  while two clients read a 64 MiB file    %8.0f req/s  %5.2fx\n", busy, busy / idle);
  }
}

void report_big_file(const Vault& vault) {
  const orvik::testing::RunningApp running(vault.app());
  orvik::testing::HttpConnection connection(running.port());
  const fs::path file = vault.vault() / "projects" / "project-0" / "big.md";
  // Takes a copy, so sorting leaves the caller's list in order. Five times give index 2, the third
  // smallest; an empty list is not allowed.
  auto median = [](std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  std::vector<double> api, plain;
  for (int i = 0; i < 5; ++i) {
    // Both timings stop before the size check, so neither the comparison nor a warning is counted.
    // The two reads alternate, which spreads any drift of the machine over both lists.
    auto started = Clock::now();
    const auto reply = connection.request("GET", "/api/projects/project-0/files/big.md");
    api.push_back(Milliseconds(Clock::now() - started).count());
    if (reply.body.size() != BIG_FILE) std::fprintf(stderr, "big file answer of %zu bytes\n", reply.body.size());
    started = Clock::now();
    const auto text = core::read_text_file(file);
    plain.push_back(Milliseconds(Clock::now() - started).count());
    if (text.size() != BIG_FILE) std::fprintf(stderr, "plain read of %zu bytes\n", text.size());
  }
  std::printf("A 64 MiB project file, median of 5: plain read (with UTF-8 check) %7.1f ms, through the API %7.1f ms, "
              "ratio %.2f\n",
              median(plain), median(api), median(api) / median(plain));
}

void report_memory(const Vault& vault) {
  const orvik::testing::RunningApp running(vault.app());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double idle = resident_mib();
  std::size_t answer = 0;
  {
    orvik::testing::HttpConnection connection(running.port());
    // The reply is a temporary that dies with this statement, and the connection closes at the end
    // of the block. The client's copy of the listing is thus released before the next sample.
    answer = connection.request("GET", "/api/projects").body.size();
  }
  const double after = resident_mib();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double later = resident_mib();
  std::printf("Resident memory of the process (server and this client), one %d-project listing (%zu-byte answer):\n",
              PROJECTS, answer);
  std::printf("  idle %6.1f MiB, right after %6.1f MiB, a second later %6.1f MiB\n", idle, after, later);
}

}  // namespace

int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  // An unknown word is treated like no argument, and all three reports run.
  if (only != "stall" && only != "memory" && only != "file") only.clear();
  spdlog::set_level(spdlog::level::warn);
  // Lives until main returns, so the folder outlasts the server of each report.
  const Vault vault(PROJECTS);
  // Memory first, while the process has done nothing else.
  if (only.empty() || only == "memory") report_memory(vault);
  if (only.empty() || only == "stall") report_stall(vault);
  if (only.empty() || only == "file") report_big_file(vault);
  return 0;
}
