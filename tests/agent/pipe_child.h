/*
 * Starts a program with posix_spawn, joins its standard input and output to two pipes, and owns
 * the process and the parent's pipe ends until destruction. Lines go out through write_line and
 * come back through read_line, which keeps surplus bytes for the next call. To end the child
 * politely, call close_input first and then wait; a child that has not been reaped by then is
 * killed by the destructor.
 */
#pragma once
// A child process with pipes on its standard input and output, spoken to line
// by line: the tests use it to talk MCP to the permission server, and the fake
// agent uses it to start that server the way the real CLI does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace orvik::testing {

class PipeChild {
 public:
  // `environment_changes` holds "NAME=value" to set and "NAME" to remove.
  explicit PipeChild(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment_changes = {}) {
    int input[2];
    int output[2];
    // O_CLOEXEC keeps the original descriptors out of the started program; the dup2 copies lose
    // the flag and stay open. A child that inherited the write end of its own input would never
    // see that input end.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);

    // The pointer arrays refer to the characters inside these strings, so the strings must stay
    // alive and unchanged until posix_spawn returns.
    std::vector<std::string> environment = changed_environment(environment_changes);
    std::vector<char*> env_pointers;
    for (auto& entry : environment) env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);
    std::vector<char*> arg_pointers;
    std::vector<std::string> arguments = argv;
    for (auto& argument : arguments) arg_pointers.push_back(argument.data());
    arg_pointers.push_back(nullptr);

    // The path is used as given, without a PATH search. The result is the error number itself, not
    // errno.
    const int failed = ::posix_spawn(&pid_, arguments.front().c_str(), &actions, nullptr,
                                     arg_pointers.data(), env_pointers.data());
    // The parent must let go of the child's ends: with its own copy of output[1] open, it would
    // never see the output end when the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
    if (failed != 0) {
      // The destructor does not run when a constructor throws, so the pipe ends are closed by
      // hand.
      close_input();
      ::close(output_);
      throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(failed));
    }
  }

  // The waitpid after the kill keeps a zombie from staying behind. Once wait() has reaped the
  // child, its pid may belong to another process, so no signal is sent.
  ~PipeChild() {
    close_input();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }

  // A copy would close the same descriptors and reap the same child twice.
  PipeChild(const PipeChild&) = delete;
  PipeChild& operator=(const PipeChild&) = delete;

  bool write_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::string_view rest = text;
    // A pipe may accept only part of a long line, so the loop goes on with the rest.
    while (!rest.empty()) {
      const ssize_t written = ::write(input_, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  // The next output line; nullopt at the end of the output or after `timeout`.
  std::optional<std::string> read_line(
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // One deadline covers the whole call, so output that trickles in without a newline cannot
    // extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Buffered lines come before any polling. If one read brings "a\nb\nc", this call returns
      // "a", the next returns "b" at once, and "c" waits for its newline.
      const std::size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd watch{output_, POLLIN, 0};
      const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t size = ::read(output_, chunk, sizeof chunk);
      if (size < 0 && errno == EINTR) continue;
      // At the end of the output an unfinished last line stays in the buffer and is not returned.
      if (size <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(size));
    }
  }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    // Marks the end as closed, so the destructor can call this again without closing a reused
    // descriptor.
    input_ = -1;
  }

  // The exit status, or -1 when the child has not exited within `timeout`.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        // A child ended by a signal is reported the way shells do it: SIGKILL, number 9, gives
        // 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(10'000);
    }
    return -1;
  }

 private:
  static std::vector<std::string> changed_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    for (const auto& change : changes) {
      // Without a '=' find() gives npos, and substr then takes the whole text as the name.
      const std::string name = change.substr(0, change.find('='));
      // The comparison includes the '=', so changing HOME leaves HOMEDIR alone. Old entries go
      // first, so a set variable does not appear twice.
      std::erase_if(environment, [&](const std::string& entry) {
        return entry.compare(0, name.size() + 1, name + "=") == 0;
      });
      if (change.find('=') != std::string::npos) environment.push_back(change);
    }
    return environment;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool exited_ = false;
  // Bytes already read from the pipe but not yet returned as a line.
  std::string buffer_;
};

}  // namespace orvik::testing
