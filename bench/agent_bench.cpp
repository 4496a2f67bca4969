// The agent runner's cost: 200,000 token lines from the fake agent CLI read
// through ProjectOrchestrator::run_stage against the same bytes read through a
// plain pipe, and the latency that each event gains on the way (paced lines
// stamped with the monotonic clock when written).
// Run: build/release/bench/agent_bench. The fake agent is the build's
// tests/agent/fake_claude.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/orchestrator.h"
#include "core/files.h"
#include "core/json_text.h"
#include "support/build_tree_for_tests.h"

// Each benchmark writes a scenario into a temporary project, lets the fake agent play it, and
// reads the output either with bare read() calls or through a ProjectOrchestrator. The two token
// benchmarks keep mean wall and CPU time per run and the two latency benchmarks keep a median,
// stored in the global figures. main runs the registered benchmarks first and prints the
// comparisons from figures afterwards, so a comparison appears only when both of its sides have
// stored a value above zero.
extern char** environ;

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace orvik;

namespace {

constexpr int TOKEN_LINES = 200'000;
constexpr int TIMED_LINES = 2'000;
constexpr int TIMED_INTERVAL_US = 500;

fs::path fake_claude() { return FAKE_CLAUDE_PATH; }

// The caller owns the returned folder and removes it. mkdtemp replaces the XXXXXX inside pattern
// itself, which is why the template is a mutable string.
fs::path make_project(const core::Json& steps) {
  std::string pattern = (fs::temp_directory_path() / "orvik-agent-bench-XXXXXX").string();
  const fs::path dir(::mkdtemp(pattern.data()));
  core::atomic_write_text(dir / "fake-scenario.json", core::dump_json_line(steps));
  return dir;
}

agent::OrchestratorConfig config() {
  return {fake_claude(), {"/bin/true"}, std::nullopt};
}

// CLOCK_MONOTONIC is shared by all processes on the machine, so a stamp written by the agent can
// be subtracted from a reading taken here.
long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The cast comes before the multiplication so that it is done in 64 bits: 5 s and 250 ns give
  // 5,000,000,250.
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Reads the fake agent's output through a bare pipe, calling `on_line` per line.
template <class OnLine>
void read_plain_pipe(const fs::path& project, OnLine on_line) {
  const auto argv =
      agent::build_command(fake_claude(), "Go.", std::nullopt, agent::DEFAULT_ALLOWED_TOOLS,
                           project / ".claude" / "mcp.json", std::nullopt);
  int out[2];
  // O_CLOEXEC keeps both original pipe ends out of the child. The copy that dup2 makes on its
  // stdout does not carry the flag, so that is the only write end the child holds.
  if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child starts inside the project folder, where make_project put fake-scenario.json.
  posix_spawn_file_actions_addchdir_np(&actions, project.c_str());
  std::vector<char*> args;
  // args only points into the strings of argv, so argv has to stay alive and unchanged until the
  // spawn.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
  // The parent's own write end must be closed as well: while it is open, read() never reports end
  // of file and the loop below would not finish.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // Holds the start of a line that a read cut in two. After "ab\ncd" the callback gets "ab" and
  // "cd" stays; a following "e\n" completes "cde". A last line without a newline is not passed on.
  std::string pending;
  char chunk[64 * 1024];
  for (ssize_t size; (size = ::read(out[0], chunk, sizeof chunk)) > 0;) {
    pending.append(chunk, static_cast<std::size_t>(size));
    std::size_t begin = 0;
    for (std::size_t newline; (newline = pending.find('\n', begin)) != std::string::npos;
         begin = newline + 1) {
      // The view points into pending and is valid only during the call, because the erase and the
      // next append change that buffer.
      on_line(std::string_view(pending).substr(begin, newline - begin));
    }
    pending.erase(0, begin);
  }
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
}

// Runs one turn on a fresh loop, calling `on_event` per event.
template <class OnEvent>
void read_through_orchestrator(const fs::path& project, OnEvent on_event) {
  // A new orchestrator and loop are made on each call, so their set-up is part of the measured
  // time.
  agent::ProjectOrchestrator orchestrator(project, config());
  asio::io_context loop{1};
  // The coroutine reaches its captures through the lambda object, so turn is a named local that
  // outlives loop.run() and not a temporary passed to co_spawn.
  auto turn = [&]() -> asio::awaitable<void> {
    auto events = orchestrator.run_stage("Go.");
    while (auto event = co_await events.next()) on_event(*event);
  };
  asio::co_spawn(loop, turn(), asio::detached);
  loop.run();
}

// This clock adds up all threads of this process but leaves out child processes, so the fake
// agent's work is not counted.
double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Means per run: wall-clock time, and the reader's own CPU time (the fake
// agent pays for its writing in its own process).
struct RunCost {
  double wall_seconds = 0;
  double cpu_seconds = 0;
};

// A zero means that side has not run, for example because a benchmark filter left it out.
struct Figures {
  RunCost pipe;
  RunCost orchestrator;
  double pipe_latency_us = 0;
  double orchestrator_latency_us = 0;
} figures;

template <class ReadOnce>
RunCost measure_token_runs(benchmark::State& state, ReadOnce read_once) {
  RunCost total;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    // The CPU sample is taken inside the wall-clock interval, and only read_once() runs between
    // the two CPU samples.
    const double cpu_started = process_cpu_seconds();
    read_once();
    total.cpu_seconds += process_cpu_seconds() - cpu_started;
    total.wall_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  const auto runs = static_cast<double>(state.iterations());
  // kIsRate divides the total by the elapsed time, which is wall time under UseRealTime: three
  // runs give 600,000 lines, and 1.5 s in all would show 400,000 per second.
  state.counters["events/s"] = benchmark::Counter(TOKEN_LINES * runs, benchmark::Counter::kIsRate);
  return {total.wall_seconds / runs, total.cpu_seconds / runs};
}

core::Json token_steps() {
  return core::Json::array({{{"init", true}}, {{"tokens", TOKEN_LINES}}});
}

void BM_TokensThroughPlainPipe(benchmark::State& state) {
  const fs::path project = make_project(token_steps());
  figures.pipe =
      measure_token_runs(state, [&] { read_plain_pipe(project, [](std::string_view) {}); });
  fs::remove_all(project);
}
// The fixed count skips the library's own search for an iteration count, so the stored figure is
// the mean of three complete passes. Real time is used because the reader spends part of a pass
// waiting for another process.
BENCHMARK(BM_TokensThroughPlainPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TokensThroughOrchestrator(benchmark::State& state) {
  const fs::path project = make_project(token_steps());
  figures.orchestrator = measure_token_runs(
      state, [&] { read_through_orchestrator(project, [](const agent::StreamEvent&) {}); });
  fs::remove_all(project);
}
BENCHMARK(BM_TokensThroughOrchestrator)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Takes a copy because nth_element reorders its input. With an even count it returns the upper of
// the two middle values, so 4, 1, 3, 2 gives 3. An empty input gives 0, which main treats as no
// result.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// 2,000 lines at 500 us apart make the pacing alone last about one second.
core::Json timed_steps() {
  return core::Json::array(
      {{{"init", true}}, {{"timed_tokens", TIMED_LINES}, {"interval_us", TIMED_INTERVAL_US}}});
}

// A paced line's stamp is its text: the writer's monotonic clock in ns.
void BM_LatencyThroughPlainPipe(benchmark::State& state) {
  const fs::path project = make_project(timed_steps());
  std::vector<double> latencies_us;
  for (auto _ : state) {
    read_plain_pipe(project, [&](std::string_view line) {
      // The clock is read before the line is searched, so the search does not count towards that
      // line's latency.
      const long long now = monotonic_ns();
      const std::size_t at = line.find("\"text\":\"");
      if (at == std::string_view::npos) return;
      // The searched key is 8 characters long, so at + 8 is the first digit. atoll stops at the
      // first character that is not a digit, so the view needs no terminator. A stamp of 1,000,000
      // read at 1,250,000 gives 250 us.
      latencies_us.push_back(static_cast<double>(now - std::atoll(line.data() + at + 8)) / 1000.0);
    });
  }
  figures.pipe_latency_us = median(latencies_us);
  state.counters["median_us"] = figures.pipe_latency_us;
  fs::remove_all(project);
}
BENCHMARK(BM_LatencyThroughPlainPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_LatencyThroughOrchestrator(benchmark::State& state) {
  const fs::path project = make_project(timed_steps());
  std::vector<double> latencies_us;
  for (auto _ : state) {
    read_through_orchestrator(project, [&](const agent::StreamEvent& event) {
      const long long now = monotonic_ns();
      // Only token events carry a stamp, so other events add no sample.
      if (const auto* token = std::get_if<agent::TokenDelta>(&event)) {
        latencies_us.push_back(static_cast<double>(now - std::atoll(token->text.c_str())) / 1000.0);
      }
    });
  }
  figures.orchestrator_latency_us = median(latencies_us);
  state.counters["median_us"] = figures.orchestrator_latency_us;
  fs::remove_all(project);
}
BENCHMARK(BM_LatencyThroughOrchestrator)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Checked up front, since a failed spawn in read_plain_pipe would abort the process without a
  // message.
  if (!fs::exists(fake_claude())) {
    std::fprintf(
        stderr,
        "agent_bench: no fake agent at %s (build the fake_claude target)\n",
        fake_claude().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both times are divisors below. A mean of 0.5 s prints as 400,000 lines per second, and 0.2 s
  // of CPU time as 1.00 us per line.
  if (figures.pipe.wall_seconds > 0 && figures.orchestrator.wall_seconds > 0) {
    std::printf(
        "\n%d token lines: orchestrator %.0f events/s, plain pipe %.0f lines/s, "
        "orchestrator time / pipe time = %.2f\n"
        "reader CPU per line: %.2f us through the orchestrator, %.2f us through a plain pipe\n",
        TOKEN_LINES, TOKEN_LINES / figures.orchestrator.wall_seconds,
        TOKEN_LINES / figures.pipe.wall_seconds,
        figures.orchestrator.wall_seconds / figures.pipe.wall_seconds,
        figures.orchestrator.cpu_seconds * 1e6 / TOKEN_LINES,
        figures.pipe.cpu_seconds * 1e6 / TOKEN_LINES);
  }
  // The added latency is the difference of the two medians; single events are not paired between
  // the runs.
  if (figures.pipe_latency_us > 0 && figures.orchestrator_latency_us > 0) {
    std::printf(
        "paced lines (%d, every %d us): median latency %.1f us through the orchestrator, "
        "%.1f us through a plain pipe: %.1f us added per event\n",
        TIMED_LINES, TIMED_INTERVAL_US, figures.orchestrator_latency_us, figures.pipe_latency_us,
        figures.orchestrator_latency_us - figures.pipe_latency_us);
  }
  return 0;
}
