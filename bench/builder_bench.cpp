// The builder from the outside and in-process: time from exec to the port
// accepting connections (headless), and GET /api/workflows over 200 workflows
// against a plain read of the same files, as a ratio. Runs the
// workflow-builder built beside this benchmark (../src/builder/), or the one
// given as the first argument.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "builder/app.h"
#include "builder/config.h"
#include "loopback.h"
#include "support/http_client_for_tests.h"
#include "support/running_builder.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"

// main works in a temporary folder named after its process id and runs two measurements in turn.
// The first starts the builder executable again and again, and times each start until a connection
// to its port succeeds. The second fills a vault with workflows, serves it from a builder inside
// this process, and times the HTTP listing against reading the files directly. An exception from
// either one ends the run with a message and exit code 1, after the folder has been removed.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int START_RUNS = 20;
constexpr int WORKFLOWS = 200;
constexpr int LIST_ROUNDS = 30;

// Returns without waiting for the child, so the caller has to stop it and reap it with waitpid.
pid_t spawn_builder(const fs::path& executable, const std::vector<std::string>& extra_environment) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Inherited builder settings and HOME are dropped, so the values in extra_environment are the
    // only ones the child sees and the user's own set-up does not affect the result.
    if (text.rfind("WORKFLOW_BUILDER_", 0) != 0 && text.rfind("HOME=", 0) != 0) environment.push_back(text);
  }
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  std::vector<char*> env_pointers;
  // These pointers refer to the strings in environment, which must not be changed or resized from
  // here until the spawn.
  for (auto& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  std::string program = executable.string();
  char* arguments[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's output is discarded so that it does not mix with the printed figures.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, arguments, env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + executable.string());
  return pid;
}

struct Summary {
  double median;
  double minimum;
};

// Needs at least one value. With an even count the median is the upper middle one: for 20 runs it
// is index 10 of the sorted times.
Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front()};
}

// Headless, in development mode so that the port is known before the start.
Summary time_to_accepting(const fs::path& executable, const fs::path& home) {
  std::vector<double> times;
  for (int run = 0; run < START_RUNS; ++run) {
    // Each run picks its port before the clock starts, so the search for one is not measured.
    const std::uint16_t port = orvik::bench::free_port();
    const auto started = Clock::now();
    const pid_t pid = spawn_builder(executable, {"HOME=" + home.string(), "WORKFLOW_BUILDER_HEADLESS=1",
                                                 "WORKFLOW_BUILDER_FRONTEND_URL=http://localhost:5174/",
                                                 "WORKFLOW_BUILDER_API_PORT=" + std::to_string(port)});
    // A refused connection is retried after a pause of 200 us, so a result can be late by roughly
    // one pause.
    int handle = -1;
    while ((handle = orvik::bench::connect_to(port)) < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Recorded before the child is stopped, so shutdown is not counted. The waitpid below makes
    // sure that this builder is gone before the next one starts.
    times.push_back(Milliseconds(Clock::now() - started).count());
    ::close(handle);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  return summarise(times);
}

// Every file of every workflow folder read into memory: the least any
// listing must do.
std::size_t read_every_file(const fs::path& workflows) {
  std::size_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(workflows)) {
    // Folders are skipped as entries, but the iterator still descends into them.
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream text;
    // An empty file sets the stream's fail bit here, which does no harm: its text is empty and
    // adds 0 bytes.
    text << file.rdbuf();
    bytes += text.str().size();
  }
  return bytes;
}

void compare_listing(const fs::path& root) {
  const fs::path vault = root / "vault";
  for (int index = 0; index < WORKFLOWS; ++index) {
    const std::string id = "workflow-" + std::to_string(index);
    orvik::workflow::save_workflow(
        vault, orvik::testing::sample_workflow(id, "Workflow " + std::to_string(index), {"Intake", "Draft", "Review"}));
  }
  // The workflows and the configuration are on disk before the app is created from them.
  const fs::path config_file = root / "config.json";
  orvik::builder::save_config({vault, std::nullopt}, config_file);
  orvik::testing::RunningBuilder running(orvik::builder::create_app(
      std::nullopt, orvik::builder::AppOptions{.config_file = config_file, .skills_root = root / "skills"}));

  std::vector<double> listing;
  std::vector<double> reading;
  std::size_t listed_bytes = 0;
  std::size_t read_bytes = 0;
  // Listing and plain read alternate within each round, so a slow spell of the machine tends to
  // affect both sides.
  for (int round = 0; round < LIST_ROUNDS; ++round) {
    auto started = Clock::now();
    const auto reply = orvik::testing::http_request(running.port(), "GET", "/api/workflows");
    listing.push_back(Milliseconds(Clock::now() - started).count());
    // Any other status stops the benchmark, so an error reply never enters the printed medians.
    if (reply.status != 200) throw std::runtime_error("GET /api/workflows answered " + std::to_string(reply.status));
    listed_bytes = reply.body.size();

    started = Clock::now();
    read_bytes = read_every_file(vault / "workflows");
    reading.push_back(Milliseconds(Clock::now() - started).count());
  }
  const auto list = summarise(listing);
  const auto read = summarise(reading);
  std::printf("GET /api/workflows, %d workflows: median %.2f ms (min %.2f), %zu bytes answered\n", WORKFLOWS,
              list.median, list.minimum, listed_bytes);
  std::printf("plain read of their files: median %.2f ms (min %.2f), %zu bytes read\n", read.median, read.minimum,
              read_bytes);
  // With medians of 6 ms and 2 ms this prints 3.0.
  std::printf("ratio listing / plain read (medians): %.1f\n", list.median / read.median);
}

}  // namespace

int main(int argc, char** argv) {
  // The link names the running binary itself, so the default builder path does not depend on the
  // current directory.
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path executable = argc > 1 ? fs::path(argv[1]) : here / ".." / "src" / "builder" / "workflow-builder";
  // The process id keeps benchmarks that run at the same time in separate folders.
  const fs::path root = fs::temp_directory_path() / ("builder-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "home");
  try {
    const auto start = time_to_accepting(executable, root / "home");
    std::printf("exec to port accepting (headless), %d runs: median %.1f ms (min %.1f)\n", START_RUNS,
                start.median, start.minimum);
    compare_listing(root);
  } catch (const std::exception& error) {
    std::cerr << "builder_bench: " << error.what() << "\n";
    fs::remove_all(root);
    return 1;
  }
  fs::remove_all(root);
  return 0;
}
