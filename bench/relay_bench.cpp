// The agent → event-stream relay against a plain pipe of the same bytes.
//
// Relay: one stage run of 100,000 token events from the fake agent CLI,
// served in-process on loopback to 1 and to 50 event streams, from the
// agent's first event to the last stream's end. Baseline, in the same round:
// the same agent's output read through a bare pipe and written as it comes to
// 1 or 50 socket pairs, read by this same reader. Each row is the median of
// the rounds and the relay's rate as a share of the pipe's.
//
// Then the cost of turning one agent line into its frame, on this thread
// alone: the whole reading (a JSON value, the event's JSON value, its text)
// against the one-pass reading and the event written straight as text.
//
// Beside the rates: the ratio from the first event on (without the agent's
// start, which the two sides time differently), the lowest and highest
// ratio of the rounds, and CPU time per event of the relaying side (the
// server's threads; the baseline's relay thread), which the other programs
// on a shared machine disturb far less than the wall clock.
//
// Run: build/release/bench/relay_bench [rounds] [streams] [relay-only] (3
// rounds, 1 and 50 streams unless told; "relay-only" skips the line costs,
// for profiling).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "agent/cli_protocol.h"
#include "agent/stream_line.h"
#include "core/json_parse.h"
#include "core/files.h"
#include "core/json_text.h"
#include "operator/app.h"
#include "operator/run_event_text.h"
#include "project/project_model.h"
#include "setup/onboarding.h"
#include "support/build_tree_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/running_operator.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_resolver.h"
#include "workflow/workflow_versioning.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace orvik;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

namespace {

constexpr int EVENTS = 100000;

// A vault with one project pinned to a published workflow, a knowledge
// repository and a configuration naming the fake agent.
class Vault {
 public:
  Vault() {
    std::string pattern = (fs::temp_directory_path() / "orvik-relay-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder in /tmp");
    root_ = pattern;
    const auto brief = orvik::testing::sample_workflow("brief", "Brief", {"Intake", "Scope", "Draft"});
    workflow::save_workflow(vault(), brief);
    workflow::publish(vault() / "workflows" / "brief");
    const auto first_stage = workflow::load_ref("brief@v1", vault()).stages.front().id;
    project::create_project(vault(), "project-0", "Client 0", first_stage, "brief@v1");
    fs::create_directories(root_ / "lorebank" / "claude-ai");
    core::atomic_write_text(root_ / "lorebank" / "claude-ai" / "prompts.md", "# Prompts\n");
    setup::write_config({FAKE_CLAUDE_PATH, vault(), "Bench", std::nullopt, root_ / "lorebank"},
                        root_ / "config.json");
  }
  ~Vault() { fs::remove_all(root_); }

  fs::path vault() const { return root_ / "vault"; }
  fs::path project() const { return vault() / "projects" / "project-0"; }

  std::unique_ptr<operator_app::App> app() const {
    auto app = operator_app::create_app(std::nullopt, {root_ / "config.json"});
    app->state()->set_permission_mcp_command({"/bin/true"});
    return app;
  }

 private:
  fs::path root_;
};

// One socket read without blocking; counts the frames (or lines) that end in it.
struct Sink {
  int fd = -1;
  bool closed = false;
  long frames = 0;
  int status = 0;  // an event stream's status; 200 for a plain socket
  std::string head;
  Clock::time_point first;  // when its first frame (or line) came
};

// Reads every sink until `enough` holds or all have closed. `separator` ends
// one unit: "\n\n" for event-stream frames, "\n" for the agent's lines.
template <class Enough>
void pump(std::vector<Sink>& sinks, std::string_view separator, Enough&& enough) {
  std::vector<pollfd> polled(sinks.size());
  std::vector<char> last(sinks.size(), 0);
  static char chunk[256 * 1024];
  while (!enough()) {
    std::size_t open = 0;
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      polled[i] = {sinks[i].closed ? -1 : sinks[i].fd, POLLIN, 0};
      open += sinks[i].closed ? 0 : 1;
    }
    if (open == 0) return;
    if (::poll(polled.data(), polled.size(), 1000) < 0 && errno != EINTR) return;
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t size = ::read(polled[i].fd, chunk, sizeof chunk);
      if (size < 0 && errno == EINTR) continue;
      if (size <= 0) {
        sinks[i].closed = true;
        continue;
      }
      std::string_view data(chunk, static_cast<std::size_t>(size));
      auto& sink = sinks[i];
      if (sink.status == 0) {
        sink.head.append(data);
        const auto end = sink.head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        sink.status = sink.head.size() > 12 ? std::atoi(sink.head.c_str() + 9) : -1;
        data = std::string_view(sink.head).substr(end + 4);
      }
      // Frames end in "\n\n" and never hold an empty line, so counting the
      // separators across reads only needs the last byte of the read before.
      for (std::size_t at = 0; at < data.size(); ++at) {
        if (data[at] != '\n') {
          last[i] = data[at];
          continue;
        }
        if (separator.size() == 1 || last[i] == '\n') {
          if (sink.frames++ == 0) sink.first = Clock::now();
          last[i] = 0;
        } else {
          last[i] = '\n';
        }
      }
      if (!sink.head.empty()) sink.head.clear(), sink.head.shrink_to_fit();
    }
  }
}

void write_scenario(const fs::path& folder, bool wait) {
  fs::remove(folder / "go");
  core::Json steps = core::Json::array({{{"init", true}}});
  if (wait) steps.push_back({{"wait_for_file", "go"}});
  steps.push_back({{"tokens", EVENTS}});
  steps.push_back({{"result", "success"}});
  core::atomic_write_text(folder / "fake-scenario.json", core::dump_json_line(steps));
}

// The relay: one stage run and `streams` event streams joined to it while
// the agent waits; seconds from letting the agent go to the last stream's end.
double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time of every thread but this one: the server's, while this thread
// reads the streams.
double other_threads_cpu() { return cpu_seconds(RUSAGE_SELF) - cpu_seconds(RUSAGE_THREAD); }

// Seconds from the first stream's first frame to the end: the rate once
// events flow, without the agent's start.
double since_first(const std::vector<Sink>& sinks, Clock::time_point end) {
  return Seconds(end - sinks.front().first).count();
}

double relay_seconds(const Vault& vault, int streams, bool& complete, double& relay_cpu, double& flowing) {
  write_scenario(vault.project(), true);
  const orvik::testing::RunningApp running(vault.app());
  std::vector<std::unique_ptr<orvik::testing::HttpConnection>> connections;
  std::vector<Sink> sinks;
  const auto all_heads = [&] {
    return std::all_of(sinks.begin(), sinks.end(), [](const Sink& sink) { return sink.status != 0; });
  };
  for (int i = 0; i < streams; ++i) {
    connections.push_back(std::make_unique<orvik::testing::HttpConnection>(running.port()));
    if (i == 0) {
      connections[0]->send_request("POST", "/api/projects/project-0/stage/run", "{}",
                                   {{"Content-Type", "application/json"}});
    } else {
      connections.back()->send_request("GET", "/api/projects/project-0/stage/stream");
    }
    sinks.push_back({connections.back()->native_handle()});
    // The run is registered once the first stream has its head.
    if (i == 0) pump(sinks, "\n\n", all_heads);
  }
  pump(sinks, "\n\n", all_heads);
  const auto started = Clock::now();
  const double cpu_before = other_threads_cpu();
  core::atomic_write_text(vault.project() / "go", "");
  pump(sinks, "\n\n", [] { return false; });
  const auto ended = Clock::now();
  const double seconds = Seconds(ended - started).count();
  flowing = since_first(sinks, ended);
  relay_cpu = other_threads_cpu() - cpu_before;
  // Every token and the turn's end.
  complete = std::all_of(sinks.begin(), sinks.end(),
                         [](const Sink& sink) { return sink.status == 200 && sink.frames == EVENTS + 1; });
  return seconds;
}

// The baseline: the agent's bytes read from a bare pipe and written to
// `streams` socket pairs as they come, on a thread of their own as the
// server's loop would, read here as the streams are.
double pipe_seconds(const Vault& vault, int streams, bool& complete, double& relay_cpu, double& flowing) {
  write_scenario(vault.project(), false);
  const auto argv =
      agent::build_command(FAKE_CLAUDE_PATH, "Go.", std::nullopt, agent::DEFAULT_ALLOWED_TOOLS,
                           vault.project() / ".claude" / "mcp.json", std::nullopt);
  std::vector<Sink> sinks;
  std::vector<int> writers;
  for (int i = 0; i < streams; ++i) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    sinks.push_back({pair[0], false, 0, 200});
    writers.push_back(pair[1]);
  }
  const auto started = Clock::now();
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, vault.project().c_str());
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::thread relay([&] {
    const double cpu_before = cpu_seconds(RUSAGE_THREAD);
    std::vector<char> chunk(64 * 1024);
    for (ssize_t size; (size = ::read(out[0], chunk.data(), chunk.size())) > 0;) {
      for (const int writer : writers) {
        for (ssize_t done = 0; done < size;) {
          const ssize_t wrote = ::write(writer, chunk.data() + done, static_cast<std::size_t>(size - done));
          if (wrote <= 0) std::abort();
          done += wrote;
        }
      }
    }
    relay_cpu = cpu_seconds(RUSAGE_THREAD) - cpu_before;
    for (const int writer : writers) ::close(writer);
    ::close(out[0]);
  });
  pump(sinks, "\n", [] { return false; });
  const auto ended = Clock::now();
  const double seconds = Seconds(ended - started).count();
  flowing = since_first(sinks, ended);
  relay.join();
  ::waitpid(pid, nullptr, 0);
  for (const auto& sink : sinks) ::close(sink.fd);
  // Every token, the init line and the result line.
  complete = std::all_of(sinks.begin(), sinks.end(), [](const Sink& sink) { return sink.frames == EVENTS + 2; });
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A token line as the agent CLI writes it, around `text` (already escaped).
std::string token_line(std::string_view text) {
  return R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
         std::string(text) +
         R"("}},"session_id":"4b1c2f0e-7d1a-4f5e-9a51-0c7d3e2b9f11","parent_tool_use_id":null,"uuid":"9e3f6c1a-2b4d-4e8f-a1c3-5d7e9f0b2c4d"})";
}

// The frame as the relay built it before the one-pass reading.
std::string frame_through_json_value(std::string_view line) {
  const core::Json object = core::read_json_or_discarded(line);
  if (object.is_discarded() || !object.is_object()) return {};
  const auto event = agent::parse_event(object);
  if (!event) return {};
  return "data: " + core::dump_json_line(operator_app::run_event_json(*event)) + "\n\n";
}

std::string frame_in_one_pass(std::string_view line) {
  const auto reading = agent::read_output_line(line);
  if (!reading.event) return {};
  std::string frame = "data: ";
  operator_app::append_run_event_line(frame, *reading.event);
  frame += "\n\n";
  return frame;
}

// Median ns per line over rounds of `repeat` lines.
template <class Convert>
double ns_per_line(const std::string& line, int repeat, Convert&& convert) {
  std::vector<double> rounds;
  std::size_t bytes = 0;
  for (int round = 0; round < 5; ++round) {
    const auto started = Clock::now();
    for (int i = 0; i < repeat; ++i) bytes += convert(line).size();
    rounds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - started).count() / repeat);
  }
  if (bytes == 0) std::fprintf(stderr, "no frame came out\n");
  return median(rounds);
}

void report_line_costs() {
  std::printf("one agent line to its frame (median ns per line; same bytes out):\n");
  const std::pair<const char*, std::string> lines[] = {
      {"token \"tok \"", token_line("tok ")},
      {"token, 2 KB prose", token_line(std::string(2000, 'a'))},
      {"token, non-ASCII + escapes", token_line(R"(na\u00efve caf\u00e9 \"quoted\"\n\t\u2014 \ud83d\ude00 )"
                                               "\xc3\xa9t\xc3\xa9")},
  };
  for (const auto& [label, line] : lines) {
    if (frame_through_json_value(line) != frame_in_one_pass(line)) {
      std::fprintf(stderr, "the two readings differ on %s\n", label);
      continue;
    }
    const int repeat = 100000;
    const double before = ns_per_line(line, repeat, frame_through_json_value);
    const double after = ns_per_line(line, repeat, frame_in_one_pass);
    std::printf("  %-28s JSON value %7.0f ns, one pass %7.0f ns, %.1fx faster\n", label, before, after,
                before / after);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Other arguments (Google Benchmark flags that bench.sh passes to every
  // benchmark) are not ours.
  const int rounds = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 3;
  if (!fs::exists(FAKE_CLAUDE_PATH)) {
    std::fprintf(stderr, "relay_bench: no fake agent at %s (build the fake_claude target)\n", FAKE_CLAUDE_PATH);
    return 1;
  }
  spdlog::set_level(spdlog::level::warn);
  const Vault vault;
  std::printf("agent -> event-stream relay, %d token events, median of %d rounds:\n", EVENTS, rounds);
  std::vector<int> stream_counts{1, 50};
  if (argc > 2 && std::atoi(argv[2]) > 0) stream_counts = {std::atoi(argv[2])};
  for (const int streams : stream_counts) {
    std::vector<double> relay_rates;
    std::vector<double> pipe_rates;
    std::vector<double> ratios;
    std::vector<double> relay_cpus;
    std::vector<double> pipe_cpus;
    std::vector<double> flowing_ratios;
    bool complete = true;
    for (int round = 0; round < rounds; ++round) {
      bool pipe_complete = false;
      bool relay_complete = false;
      double pipe_cpu = 0;
      double relay_cpu = 0;
      double pipe_flowing = 0;
      double relay_flowing = 0;
      const double pipe = pipe_seconds(vault, streams, pipe_complete, pipe_cpu, pipe_flowing);
      const double relay = relay_seconds(vault, streams, relay_complete, relay_cpu, relay_flowing);
      flowing_ratios.push_back(pipe_flowing / relay_flowing);
      complete &= pipe_complete && relay_complete;
      pipe_rates.push_back(EVENTS / pipe);
      relay_rates.push_back(EVENTS / relay);
      ratios.push_back(pipe / relay);
      pipe_cpus.push_back(pipe_cpu * 1e6 / EVENTS);
      relay_cpus.push_back(relay_cpu * 1e6 / EVENTS);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(flowing_ratios.begin(), flowing_ratios.end());
    std::printf("  %2d stream(s): relay %7.0f events/s, plain pipe %7.0f lines/s, ratio %.2fx (%.2f-%.2f)%s\n",
                streams, median(relay_rates), median(pipe_rates), median(ratios), ratios.front(), ratios.back(),
                complete ? "" : "  (INCOMPLETE: a stream missed events)");
    std::printf("      from the first event on: ratio %.2fx (%.2f-%.2f)\n", median(flowing_ratios),
                flowing_ratios.front(), flowing_ratios.back());
    std::printf("      CPU per event: server %.2f us, plain pipe's relay thread %.2f us\n", median(relay_cpus),
                median(pipe_cpus));
  }
  if (argc > 3 && std::string_view(argv[3]) == "relay-only") return 0;
  report_line_costs();
  return 0;
}
