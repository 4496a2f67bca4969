// The operator API under its two heavy paths, served in-process on loopback:
//
// 1. One stage run fanned out to 1 and to 50 event streams, 100,000 events
//    from the fake agent CLI: total time from the agent's first event to the
//    last stream's end, and the added latency per event (from the agent
//    writing an event to a client reading its frame; the agent stamps each
//    event with the monotonic clock). A burst run shows throughput, a paced run the
//    latency of a run that is not backed up. The agent, the server's loop and
//    this reader share the machine's cores, so with 50 streams the latency
//    includes the reader's own backlog.
// 2. GET /api/projects over 1,000 and 10,000 projects against a plain read of
//    the same index files, as a ratio.
//
// Run: build/release/bench/api_bench [fanout|list] (scripts/bench.sh runs
// every benchmark).
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;
using namespace orvik;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

namespace {

constexpr int EVENTS = 100000;

long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A vault with one published workflow, `projects` projects pinned to it, a
// knowledge repository and a configuration naming the fake agent.
class Vault {
 public:
  explicit Vault(int projects) {
    std::string pattern = (fs::temp_directory_path() / "orvik-api-bench-XXXXXX").string();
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
    setup::write_config({FAKE_CLAUDE_PATH, vault(), "Bench", std::nullopt, root_ / "lorebank"},
                        root_ / "config.json");
  }
  ~Vault() { fs::remove_all(root_); }

  fs::path vault() const { return root_ / "vault"; }
  fs::path project(int number) const { return vault() / "projects" / ("project-" + std::to_string(number)); }

  std::unique_ptr<operator_app::App> app() const {
    auto app = operator_app::create_app(std::nullopt, {root_ / "config.json"});
    app->state()->set_permission_mcp_command({"/bin/true"});
    return app;
  }

 private:
  fs::path root_;
};

// One event stream read without blocking: frames are counted and each token
// frame's stamp is turned into a latency.
struct Stream {
  orvik::testing::HttpConnection connection;
  std::string buffer;
  int status = 0;  // 0 until the head has arrived
  bool closed = false;
  int tokens = 0;
  int frames = 0;

  explicit Stream(std::uint16_t port) : connection(port) {}

  void consume(std::vector<double>& latencies_us) {
    const long long now = monotonic_ns();
    std::size_t at = 0;
    if (status == 0) {
      const auto end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) return;
      status = buffer.size() > 12 ? std::atoi(buffer.c_str() + 9) : -1;  // "HTTP/1.1 200 OK"
      at = end + 4;
    }
    for (std::size_t end; (end = buffer.find("\n\n", at)) != std::string::npos; at = end + 2) {
      ++frames;
      const auto text = buffer.find("\"text\": \"", at);
      if (text != std::string::npos && text < end) {
        ++tokens;
        latencies_us.push_back(static_cast<double>(now - std::atoll(buffer.c_str() + text + 9)) / 1000.0);
      }
    }
    buffer.erase(0, at);
  }
};

using Streams = std::vector<std::unique_ptr<Stream>>;

// Reads whatever the streams have until `enough` holds or every stream has ended.
template <class Enough>
void pump(Streams& streams, std::vector<double>& latencies_us, Enough&& enough) {
  std::vector<pollfd> polled(streams.size());
  char chunk[65536];
  while (!enough()) {
    std::size_t open = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      polled[i] = {streams[i]->closed ? -1 : streams[i]->connection.native_handle(), POLLIN, 0};
      open += streams[i]->closed ? 0 : 1;
    }
    if (open == 0) return;
    if (::poll(polled.data(), polled.size(), 1000) < 0 && errno != EINTR) return;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t size = ::read(polled[i].fd, chunk, sizeof chunk);
      if (size < 0 && errno == EINTR) continue;
      if (size <= 0) {
        streams[i]->closed = true;
        continue;
      }
      streams[i]->buffer.append(chunk, static_cast<std::size_t>(size));
      streams[i]->consume(latencies_us);
    }
  }
}

struct FanOut {
  double total_ms = 0;
  std::vector<double> latencies_us;
  bool complete = true;
};

// Starts the project's stage run on the first stream and joins the others
// to it while the agent waits; then lets the agent go and reads every stream
// until all have ended, so that every event is measured live, none replayed.
FanOut fan_out(const Vault& vault, int subscribers, int interval_us) {
  const fs::path folder = vault.project(0);
  fs::remove(folder / "go");
  core::atomic_write_text(folder / "fake-scenario.json",
                          core::dump_json_line(core::Json::array({{{"init", true}},
                                                                  {{"wait_for_file", "go"}},
                                                                  {{"timed_tokens", EVENTS}, {"interval_us", interval_us}},
                                                                  {{"result", "success"}}})));
  const orvik::testing::RunningApp running(vault.app());
  Streams streams;
  FanOut result;
  result.latencies_us.reserve(static_cast<std::size_t>(EVENTS) * subscribers);
  const auto all_heads = [&] {
    return std::all_of(streams.begin(), streams.end(), [](const auto& stream) { return stream->status != 0; });
  };
  streams.push_back(std::make_unique<Stream>(running.port()));
  streams[0]->connection.send_request("POST", "/api/projects/project-0/stage/run", "{}",
                                      {{"Content-Type", "application/json"}});
  pump(streams, result.latencies_us, all_heads);  // the run is registered once its stream answers
  for (int i = 1; i < subscribers; ++i) {
    streams.push_back(std::make_unique<Stream>(running.port()));
    streams.back()->connection.send_request("GET", "/api/projects/project-0/stage/stream");
  }
  pump(streams, result.latencies_us, all_heads);
  for (const auto& stream : streams) {
    if (stream->status != 200) {
      std::fprintf(stderr, "a stream answered %d\n", stream->status);
      result.complete = false;
      return result;
    }
  }
  const auto started = Clock::now();
  core::atomic_write_text(folder / "go", "");
  pump(streams, result.latencies_us, [] { return false; });
  result.total_ms = Milliseconds(Clock::now() - started).count();
  for (const auto& stream : streams) result.complete &= stream->tokens == EVENTS && stream->frames == EVENTS + 1;
  return result;
}

double percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

void report_fan_out(const Vault& vault) {
  std::printf("One stage run, %d events, fanned out (in-process server on loopback):\n", EVENTS);
  // Paced: the agent sleeps 20 us between events, which the kernel's timer
  // slack stretches; the events/s figure shows the real pace.
  for (const auto& [label, interval_us] : {std::pair{"burst", 0}, std::pair{"paced", 20}}) {
    for (int subscribers : {1, 50}) {
      FanOut run = fan_out(vault, subscribers, interval_us);
      const double median = percentile(run.latencies_us, 0.5);
      const double p99 = percentile(run.latencies_us, 0.99);
      std::printf("  %-12s %2d stream(s): total %8.1f ms, %7.0f events/s per stream; latency per event median "
                  "%8.1f us, p99 %9.1f us%s\n",
                  label, subscribers, run.total_ms, EVENTS / (run.total_ms / 1000.0), median, p99,
                  run.complete ? "" : "  (INCOMPLETE: a stream missed events)");
    }
  }
}

// Median wall time of `repeat` calls.
template <class Work>
double median_ms(int repeat, Work&& work) {
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) {
    const auto started = Clock::now();
    work();
    times.push_back(Milliseconds(Clock::now() - started).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void report_listing() {
  std::printf("GET /api/projects against a plain read of the index files (median wall time):\n");
  for (int count : {1000, 10000}) {
    const Vault vault(count);
    const orvik::testing::RunningApp running(vault.app());
    orvik::testing::HttpConnection connection(running.port());
    std::size_t body_size = 0;
    const int repeat = count > 1000 ? 5 : 15;
    const double api = median_ms(repeat, [&] {
      const auto reply = connection.request("GET", "/api/projects");
      if (reply.status != 200) std::fprintf(stderr, "GET /api/projects answered %d\n", reply.status);
      body_size = reply.body.size();
    });
    const double plain = median_ms(repeat, [&] {
      std::size_t bytes = 0;
      for (const auto& entry : fs::directory_iterator(vault.vault() / "projects"))
        bytes += core::read_file_bytes(entry.path() / "index.md").size();
      if (bytes == 0) std::fprintf(stderr, "no index files read\n");
    });
    std::printf("  %5d projects: API %7.1f ms (%zu-byte answer), plain read %7.1f ms, ratio %.1f\n", count, api,
                body_size, plain, api / plain);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Other arguments (Google Benchmark flags that bench.sh passes to every
  // benchmark) are not ours.
  std::string only = argc > 1 ? argv[1] : "";
  if (only != "fanout" && only != "list") only.clear();
  if (!fs::exists(FAKE_CLAUDE_PATH)) {
    std::fprintf(stderr, "api_bench: no fake agent at %s (build the fake_claude target)\n", FAKE_CLAUDE_PATH);
    return 1;
  }
  spdlog::set_level(spdlog::level::warn);
  if (only.empty() || only == "fanout") {
    const Vault vault(1);
    report_fan_out(vault);
  }
  if (only.empty() || only == "list") report_listing();
  return 0;
}
