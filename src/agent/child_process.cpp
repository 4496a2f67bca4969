#include "agent/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "agent/boost_process.h"
#include "core/quoting.h"

// The compiled part of Boost.Process v2; this is its only translation unit.
#include <boost/process/v2/src.hpp>

namespace orvik::agent {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
namespace fs = std::filesystem;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t STDOUT_READ_BYTES = 64 * 1024;
constexpr std::size_t STDERR_READ_BYTES = 1024;

// Runs in the forked child between fork and exec, so only async-signal-safe
// calls. Boost's own descriptor closing misses one descriptor, which let
// children see the parent's sockets; every descriptor above the standard
// three is marked close-on-exec instead. A failed exec must not run the
// parent's exit handlers in the child, so it ends with _exit.
struct ChildExecGuard {
  bool own_process_group = false;

  template <class Launcher>
  bp::error_code on_exec_setup(Launcher&, const fs::path&, const char* const*&) {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) mark_all_close_on_exec();
    if (own_process_group) ::setpgid(0, 0);
    return {};
  }

  template <class Launcher>
  void on_exec_error(Launcher&, const fs::path&, const char* const*&, const bp::error_code&) {
    ::_exit(127);
  }

  // The launcher only detects the hook through this signature, then calls the one above.
  template <class Launcher>
  void on_exec_error(Launcher&, const bp::error_code&, const fs::path&, const char* const*&,
                     const bp::error_code&) {
    ::_exit(127);
  }

  static void mark_all_close_on_exec() {
    rlimit limit{};
    int highest = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536) {
      highest = static_cast<int>(limit.rlim_cur);
    }
    for (int fd = 3; fd < highest; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
};

}  // namespace

struct ChildProcess::State {
  State(const asio::any_io_executor& executor, const ChildOptions& options)
      : out(executor),
        err(executor),
        stderr_done(executor, 1),
        grace_timer(executor),
        exit_grace(options.exit_grace),
        max_line_bytes(options.max_line_bytes),
        stderr_keep_bytes(options.stderr_keep_bytes) {}

  void keep_stderr(const char* data, std::size_t size) {
    stderr_tail.append(data, size);
    // Trimming only past twice the window keeps the copying linear.
    if (stderr_tail.size() > 2 * stderr_keep_bytes) {
      stderr_tail.erase(0, stderr_tail.size() - stderr_keep_bytes);
    }
  }

  asio::readable_pipe out;
  asio::readable_pipe err;
  std::optional<bp::process> process;
  asio::experimental::channel<void(boost::system::error_code)> stderr_done;
  bool stderr_running = false;
  asio::steady_timer grace_timer;
  std::optional<std::chrono::milliseconds> exit_grace;
  bool killed_after_grace = false;

  std::size_t max_line_bytes;
  std::size_t stderr_keep_bytes;
  std::string stderr_tail;

  // Standard output not yet returned as lines: buffer[begin, size). No "\n"
  // lies in [begin, scanned).
  std::string buffer;
  std::size_t begin = 0;
  std::size_t scanned = 0;
  bool out_ended = false;
  bool lines_abandoned = false;
  bool own_process_group = false;
  bool reaped = false;
  char chunk[STDOUT_READ_BYTES];
};

namespace {

asio::awaitable<void> drain_stderr(std::shared_ptr<ChildProcess::State> state) {
  char chunk[STDERR_READ_BYTES];
  for (;;) {
    auto [ec, size] = co_await state->err.async_read_some(asio::buffer(chunk), use_tuple);
    state->keep_stderr(chunk, size);
    if (ec) break;
  }
  state->stderr_done.try_send(boost::system::error_code{});
}

}  // namespace

ChildProcess::ChildProcess(const asio::any_io_executor& executor, const ChildOptions& options)
    : state_(std::make_shared<State>(executor, options)) {
  if (options.argv.empty()) throw std::invalid_argument("a child needs an executable");
  const std::vector<std::string> arguments(options.argv.begin() + 1, options.argv.end());
  bp::error_code ec;
  bp::process process =
      bp::default_process_launcher()(executor, ec, fs::path(options.argv.front()), arguments,
                                     bp::process_stdio{nullptr, state_->out, state_->err},
                                     bp::process_start_dir{options.working_dir},
                                     ChildExecGuard{options.own_process_group});
  if (ec) {
    throw std::system_error(std::error_code(ec.value(), std::generic_category()),
                            "cannot start " + core::quote_value(options.argv.front()));
  }
  // Also from this side, so that a kill right after the start finds the
  // group; whichever call comes second fails harmlessly.
  if (options.own_process_group) ::setpgid(process.id(), process.id());
  state_->own_process_group = options.own_process_group;
  state_->process.emplace(std::move(process));
  state_->stderr_running = true;
  asio::co_spawn(executor, drain_stderr(state_), asio::detached);
}

ChildProcess::~ChildProcess() {
  if (!state_) return;
  boost::system::error_code ignored;
  state_->out.close(ignored);
  state_->err.close(ignored);
  // Until reaped the group's id cannot be reused, so this reaches only ours.
  if (state_->own_process_group && state_->process && !state_->reaped) {
    ::kill(-state_->process->id(), SIGKILL);
  }
  state_->process.reset();  // kills a child that is still running
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess discarded(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

asio::awaitable<std::optional<std::string>> ChildProcess::read_line() {
  State& s = *state_;
  if (s.lines_abandoned) co_return std::nullopt;
  for (;;) {
    const std::size_t newline = s.buffer.find('\n', s.scanned);
    const std::size_t line_end = newline == std::string::npos ? s.buffer.size() : newline;
    if (line_end - s.begin > s.max_line_bytes) {
      // The rest is discarded by wait_exit, which keeps the child from blocking.
      s.lines_abandoned = true;
      s.buffer.clear();
      throw LineTooLongError("agent output line longer than " + std::to_string(s.max_line_bytes) +
                             " bytes");
    }
    if (newline != std::string::npos) {
      std::string line = s.buffer.substr(s.begin, newline - s.begin);
      s.begin = s.scanned = newline + 1;
      co_return line;
    }
    s.scanned = s.buffer.size();
    if (s.out_ended) {
      if (s.begin == s.buffer.size()) co_return std::nullopt;
      std::string line = s.buffer.substr(s.begin);
      s.begin = s.scanned = s.buffer.size();
      co_return line;
    }
    if (s.begin > 0) {
      s.buffer.erase(0, s.begin);
      s.scanned -= s.begin;
      s.begin = 0;
    }
    auto [ec, size] = co_await s.out.async_read_some(asio::buffer(s.chunk), use_tuple);
    s.buffer.append(s.chunk, size);
    if (ec == asio::error::eof) {
      s.out_ended = true;
    } else if (ec) {
      s.lines_abandoned = true;
      throw boost::system::system_error(ec, "reading agent output");
    }
  }
}

asio::awaitable<int> ChildProcess::wait_exit() {
  State& s = *state_;
  s.lines_abandoned = true;
  s.buffer.clear();
  while (!s.out_ended) {
    auto [ec, size] = co_await s.out.async_read_some(asio::buffer(s.chunk), use_tuple);
    if (ec) s.out_ended = true;
  }
  // A child that closed its output but lingers (or left a grandchild holding
  // standard error) would otherwise hold its caller for good.
  if (s.exit_grace && !s.reaped) {
    s.grace_timer.expires_after(*s.exit_grace);
    s.grace_timer.async_wait([weak = std::weak_ptr<State>(state_)](boost::system::error_code ec) {
      const auto state = weak.lock();
      if (ec || !state || state->reaped || !state->process) return;
      state->killed_after_grace = true;
      const pid_t id = state->process->id();
      ::kill(state->own_process_group ? -id : id, SIGKILL);
    });
  }
  if (s.stderr_running) {
    // Never cancelled: a cancelled receive would break the channel.
    co_await s.stderr_done.async_receive(
        asio::bind_cancellation_slot(asio::cancellation_slot(), use_tuple));
    s.stderr_running = false;
  }
  auto [ec, code] = co_await s.process->async_wait(use_tuple);
  if (ec) throw boost::system::system_error(ec, "waiting for the agent to exit");
  const int status = s.process->native_exit_code();
  s.reaped = true;
  s.grace_timer.cancel();
  // Reaped: its id may soon belong to another child, which the process
  // object's destructor would otherwise probe and kill.
  s.process->detach();
  if (WIFSIGNALED(status)) co_return -WTERMSIG(status);
  co_return WEXITSTATUS(status);
}

bool ChildProcess::killed_after_grace() const {
  return state_->killed_after_grace;
}

std::string ChildProcess::stderr_tail() const {
  const std::string& kept = state_->stderr_tail;
  return kept.substr(kept.size() - std::min(kept.size(), state_->stderr_keep_bytes));
}

int ChildProcess::pid() const {
  return state_->process ? state_->process->id() : -1;
}

void ChildProcess::kill_process_group() {
  const State& s = *state_;
  if (!s.process || s.reaped) return;
  const pid_t id = s.process->id();
  ::kill(s.own_process_group ? -id : id, SIGKILL);
}

std::optional<fs::path> find_executable_on_path(const std::string& name) {
  const char* search_path = std::getenv("PATH");
  if (search_path == nullptr) return std::nullopt;
  return find_executable_in(name, search_path);
}

std::optional<fs::path> find_executable_in(const std::string& name, std::string_view search_path) {
  std::string_view rest(search_path);
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace orvik::agent
