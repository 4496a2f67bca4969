#pragma once
// A child process with pipes on its standard input and output, spoken to line
// by line, and standard error inherited or kept in a file. Tests use it for
// the permission server and the real operator executable (or a wrapper such
// as xvfb-run); the fake agent uses it to start the permission server the way
// the real CLI does. Header-only: the fake agent links nothing of ours.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace orvik::testing {

class ChildProcess {
 public:
  // `argv[0]` is looked up on PATH unless it holds a slash.
  // `environment_changes` holds "NAME=value" to set and "NAME" to remove.
  // Without `error_file` standard error is inherited.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment_changes = {},
                        std::optional<std::filesystem::path> error_file = std::nullopt)
      : error_file_(std::move(error_file)) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(output, O_CLOEXEC) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (error_file_) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file_->c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<std::string> environment = changed_environment(environment_changes);
    std::vector<char*> env_pointers;
    for (auto& entry : environment) env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    std::vector<char*> arg_pointers;
    for (auto& argument : arguments) arg_pointers.push_back(argument.data());
    arg_pointers.push_back(nullptr);

    const int failed = ::posix_spawnp(&pid_, arguments.front().c_str(), &actions, nullptr,
                                      arg_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
    if (failed != 0) {
      pid_ = -1;
      close_input();
      ::close(output_);
      output_ = -1;
      throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(failed));
    }
  }

  ~ChildProcess() {
    close_input();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  bool write_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::string_view rest = text;
    while (!rest.empty()) {
      const ssize_t written = ::write(input_, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  // The next line on standard output; nullopt at its end or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto newline = output_buffer_.find('\n'); newline != std::string::npos) {
        std::string line = output_buffer_.substr(0, newline);
        output_buffer_.erase(0, newline + 1);
        return line;
      }
      if (!receive(deadline)) return std::nullopt;
    }
  }

  // The rest of standard output, up to its end (or `timeout`).
  std::string read_output(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (receive(deadline)) {
    }
    return std::exchange(output_buffer_, {});
  }

  // What the child wrote to its error file so far.
  std::string error_text() const {
    if (!error_file_) return {};
    std::ifstream file(*error_file_);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Waits until the error file holds `marker`.
  bool wait_for_error_text(const std::string& marker, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (error_text().find(marker) != std::string::npos) return true;
      if (has_exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  void signal(int number) { ::kill(pid_, number); }

  // The exit status (128 + signal for a signal death), or -1 while running
  // after `timeout`.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      if (has_exited()) return status_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
  }

 private:
  // One chunk of standard output into the buffer; false at its end or the deadline.
  bool receive(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd watch{output_, POLLIN, 0};
      const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char chunk[4096];
      const ssize_t size = ::read(output_, chunk, sizeof chunk);
      if (size < 0 && errno == EINTR) continue;
      if (size <= 0) return false;
      output_buffer_.append(chunk, static_cast<std::size_t>(size));
      return true;
    }
  }

  bool has_exited() {
    if (exited_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  static std::vector<std::string> changed_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    for (const auto& change : changes) {
      const std::string name = change.substr(0, change.find('='));
      std::erase_if(environment,
                    [&](const std::string& entry) { return entry.compare(0, name.size() + 1, name + "=") == 0; });
      if (change.find('=') != std::string::npos) environment.push_back(change);
    }
    return environment;
  }

  std::optional<std::filesystem::path> error_file_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string output_buffer_;
};

}  // namespace orvik::testing
