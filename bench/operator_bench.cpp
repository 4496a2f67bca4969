// The operator executable from the outside: time from exec to the port
// accepting connections, time from exec to the end of --permission-mcp on a
// closed standard input, idle resident memory, and requests per second of a
// small API answer against a static file of the same size on one keep-alive
// connection. Runs the workflow-operator built beside this benchmark
// (../src/operator/), or the one given as the first argument.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

// POSIX leaves this declaration to the program. It must stay outside the unnamed namespace, where
// it would name a different variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// The permission mode is run twice as often, 40 times.
constexpr int START_RUNS = 20;
constexpr int REQUESTS = 20000;

// A bare process id that owns nothing: dropping it leaves the process running. Each child must go
// through wait_for or stop once, after which its id may belong to another process.
struct Child {
  pid_t pid = -1;
};

// Starts the executable with this process's environment, minus its HOME and operator settings, so
// that the caller's own setup does not influence the figures. Then the given entries are added.
Child spawn(const fs::path& executable, const std::vector<std::string>& arguments,
            const std::vector<std::string>& extra_environment) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // rfind with position 0 matches only at the start: "HOME=/x" is dropped, while "HOMEPAGE=/x"
    // is kept.
    if (text.rfind("WORKFLOW_OPERATOR_", 0) != 0 && text.rfind("HOME=", 0) != 0)
      environment.push_back(text);
  }
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  // The pointers lead into the strings of `environment`, so they are collected only after its last
  // insertion; growing the vector could move the text. The closing null marks the end of the list.
  std::vector<char*> env_pointers;
  for (auto& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  std::vector<std::string> argv = {executable.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> arg_pointers;
  for (auto& argument : argv) arg_pointers.push_back(argument.data());
  arg_pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reading /dev/null gives end of file at once, which serves as the closed standard input of the
  // permission mode. These opens happen in the child only.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Child child;
  // posix_spawn returns the error number itself instead of setting errno, and it does not search
  // PATH.
  const int failed = ::posix_spawn(&child.pid, executable.c_str(), &actions, nullptr,
                                   arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + executable.string());
  return child;
}

// Blocks until the child ends and also reaps it. The result is the raw wait status, not the exit
// code.
int wait_for(Child child) {
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return status;
}

using orvik::bench::connect_to;
using orvik::bench::free_port;

// The fixed launch token the benchmark starts the operator with.
constexpr const char* BENCH_TOKEN = "bench-token";

// Headless, in development mode so that the port is known before the start.
std::vector<std::string> application_environment(const fs::path& home, std::uint16_t port,
                                                 const fs::path& dist) {
  // The port must be the one the caller connects to afterwards, and the token the one that
  // requests_per_second sends. The std::string around the last name is needed because two
  // character pointers cannot be added.
  return {"HOME=" + home.string(), "WORKFLOW_OPERATOR_HEADLESS=1",
          "WORKFLOW_OPERATOR_FRONTEND_URL=http://localhost:5173/",
          "WORKFLOW_OPERATOR_API_PORT=" + std::to_string(port),
          "WORKFLOW_OPERATOR_FRONTEND_DIST=" + dist.string(),
          std::string("WORKFLOW_OPERATOR_API_TOKEN=") + BENCH_TOKEN};
}

void stop(Child child) {
  ::kill(child.pid, SIGTERM);
  // Waiting here keeps a stopping server from overlapping with the next run, or from using the
  // scratch folder while it is deleted.
  wait_for(child);
}

struct Summary {
  double median;
  double minimum;
};

// Needs at least one value. With an even count the median is the upper of the two middle values:
// index 10 of 20.
Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front()};
}

Summary time_to_accepting(const fs::path& executable, const fs::path& home, const fs::path& dist) {
  std::vector<double> times;
  for (int run = 0; run < START_RUNS; ++run) {
    const std::uint16_t port = free_port();
    // Started after the port is chosen, so that the search for it is not timed.
    const auto started = Clock::now();
    const Child child = spawn(executable, {}, application_environment(home, port, dist));
    int handle = -1;
    // Polls until the server listens. The 200 microsecond pause limits the resolution, as a port
    // that opens during a pause is noticed only after it.
    while ((handle = connect_to(port)) < 0)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The time is taken before the close and the stop, so shutdown does not count.
    times.push_back(Milliseconds(Clock::now() - started).count());
    ::close(handle);
    stop(child);
  }
  return summarise(times);
}

Summary time_of_permission_mode(const fs::path& executable, const fs::path& home) {
  std::vector<double> times;
  for (int run = 0; run < START_RUNS * 2; ++run) {
    const auto started = Clock::now();
    // The clock covers the whole life of the process, from start to reaping.
    wait_for(spawn(executable, {"--permission-mcp"}, {"HOME=" + home.string()}));
    times.push_back(Milliseconds(Clock::now() - started).count());
  }
  return summarise(times);
}

// For "VmRSS:    5120 kB" the result is 5120: stol skips the blanks and stops at the unit. It is
// -1 if the process is gone or has no such line.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Sequential GETs on one keep-alive connection; requests per second.
double requests_per_second(std::uint16_t port, const std::string& target, std::size_t& body_size) {
  const int handle = connect_to(port);
  // HTTP/1.1 keeps a connection open unless told otherwise, so no Connection header is needed. The
  // same text is sent for each request.
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nAuthorization: Bearer " + BENCH_TOKEN + "\r\n\r\n";
  // Outlives the single response: bytes read beyond one answer stay here for the next.
  std::string buffer;
  char chunk[16384];
  const auto read_response = [&] {
    for (;;) {
      const auto head_end = buffer.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        // Depends on the server writing the header exactly like this. The 16 characters of the
        // label are skipped, and stoul stops at the carriage return.
        const auto length_at = buffer.find("Content-Length: ");
        const std::size_t length = std::stoul(buffer.substr(length_at + 16));
        // The 4 is the blank line after the head. With head_end at 120 and a length of 50, the
        // response is complete at 174 bytes; until then more is read.
        if (buffer.size() >= head_end + 4 + length) {
          body_size = length;
          buffer.erase(0, head_end + 4 + length);
          return;
        }
      }
      // Zero means that the server closed the connection, a negative value that the read failed.
      const ssize_t size = ::read(handle, chunk, sizeof chunk);
      if (size <= 0) throw std::runtime_error("connection closed");
      buffer.append(chunk, static_cast<std::size_t>(size));
    }
  };
  // These 200 round trips are not timed.
  for (int warm_up = 0; warm_up < 200; ++warm_up) {
    ::write(handle, request.data(), request.size());
    read_response();
  }
  const auto started = Clock::now();
  // The next request goes out only after the whole previous answer has arrived, so the rate
  // reflects round trips and not pipelining.
  for (int count = 0; count < REQUESTS; ++count) {
    if (::write(handle, request.data(), request.size()) < 0)
      throw std::runtime_error("write failed");
    read_response();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ::close(handle);
  return REQUESTS / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // A first argument that starts with a dash is not taken as a path. From
  // build/release/bench/operator_bench the two parent steps lead to build/release, and
  // src/operator/workflow-operator is added to that.
  const fs::path executable = argc > 1 && argv[1][0] != '-'
                                  ? fs::path(argv[1])
                                  : fs::read_symlink("/proc/self/exe").parent_path().parent_path() /
                                        "src" / "operator" / "workflow-operator";
  if (!fs::exists(executable)) {
    std::cerr << "No operator executable at " << executable << "; build workflow-operator first.\n";
    return 1;
  }
  // The process id keeps the folders of simultaneous runs apart.
  const fs::path scratch =
      fs::temp_directory_path() / ("orvik-operator-bench-" + std::to_string(::getpid()));
  const fs::path home = scratch / "home";
  const fs::path dist = scratch / "dist";
  fs::create_directories(home);
  fs::create_directories(dist);
  std::ofstream(dist / "index.html") << "<p>bench</p>";

  std::printf("operator executable: %s\n", executable.c_str());
  const auto accepting = time_to_accepting(executable, home, dist);
  std::printf(
      "exec -> port accepting (headless, no config): median %.1f ms, min %.1f ms (%d runs)\n",
      accepting.median, accepting.minimum, START_RUNS);
  const auto permission = time_of_permission_mode(executable, home);
  std::printf(
      "exec -> end of --permission-mcp, stdin closed: median %.1f ms, min %.1f ms (%d runs)\n",
      permission.median, permission.minimum, START_RUNS * 2);

  // One server stays up for the memory figure and both rates.
  const std::uint16_t port = free_port();
  const Child server = spawn(executable, {}, application_environment(home, port, dist));
  int probe = -1;
  while ((probe = connect_to(port)) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::close(probe);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("idle resident memory (headless, after 1 s): %ld KiB\n", resident_kib(server.pid));

  // The API must be measured first: its body size, returned through this variable, decides how
  // large the static file becomes.
  std::size_t api_size = 0;
  const double api_rate = requests_per_second(port, "/api/onboarding/status", api_size);
  // A static file exactly as large as the API answer.
  std::ofstream(dist / "same-size.json") << std::string(api_size, 'x');
  std::size_t static_size = 0;
  // The size comes from the static response itself, so the printed lines show whether both answers
  // were equally large.
  const double static_rate = requests_per_second(port, "/same-size.json", static_size);
  std::printf("keep-alive GET, %zu-byte API answer: %.0f requests/s\n", api_size, api_rate);
  std::printf("keep-alive GET, %zu-byte static file: %.0f requests/s\n", static_size, static_rate);
  std::printf("API / static ratio: %.2f\n", api_rate / static_rate);
  // The server must have ended before its home and static files are removed.
  stop(server);
  fs::remove_all(scratch);
  return 0;
}
