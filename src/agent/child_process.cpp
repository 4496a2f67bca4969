/*
 * Starts a child with posix_spawn and serves its output to coroutines through a shared State. A
 * detached coroutine collects standard error from the start, while the caller pulls standard
 * output by line or by piece and then awaits wait_exit, which drains what is left, waits for
 * standard error to end and reaps the child. The reaped flag in State tells the kill paths and
 * timers when the process id may no longer be used. Two free functions at the end look an
 * executable up in a colon-separated directory list.
 */
#include "agent/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
#include <utility>
#include <vector>

#include "agent/boost_process.h"
#include "core/quoting.h"

// The compiled part of Boost.Process v2; this is its only translation unit.
#include <boost/process/v2/src.hpp>

namespace orvik::agent {

namespace asio = boost::asio;
namespace bp = boost::process::v2;
namespace fs = std::filesystem;

namespace {

// Errors come back as a value beside the byte count instead of being thrown, so a read's bytes can
// be used before its error is looked at.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t STDOUT_READ_BYTES = 64 * 1024;
constexpr std::size_t STDERR_READ_BYTES = 1024;

// The child is started with posix_spawn, which runs none of our code (and no
// Asio fork handler) between fork and exec: code that ran there could wait
// forever on a lock another thread held at the moment of the fork, such as
// the allocator's. Standard input is the null device, every descriptor above
// the standard three is closed in the child, and a failed exec is reported
// by posix_spawn itself.
class SpawnSettings {
 public:
  // Init and destroy are paired here so that the early return in spawn_child releases both objects
  // too.
  SpawnSettings() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// "NAME=value" entry named `name`.
bool names_variable(std::string_view entry, std::string_view name) {
  // The size test comes first because it makes the index valid. For the name "PATH", "PATH=/bin"
  // matches, while "PATHX=1" has an "X" at index 4 and does not.
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// The inherited environment without the launch tokens and without what
// `extra` sets, then `extra`.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  const auto replaced = [&](std::string_view entry) {
    for (const std::string_view name : WITHHELD_ENVIRONMENT) {
      if (names_variable(entry, name)) return true;
    }
    // The name is what precedes the first "=": an extra "LANG=C" removes the inherited "LANG=..."
    // entry, so the child does not see the variable twice. An extra without "=" counts as a name
    // in full.
    return std::any_of(extra.begin(), extra.end(), [&](const std::string& set) {
      return names_variable(entry, std::string_view(set).substr(0, set.find('=')));
    });
  };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced(*entry)) entries.emplace_back(*entry);
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// Returns 0 or an errno-style number, and does not throw for a failed spawn. The `pid` is
// meaningful only after 0.
int spawn_child(const ChildOptions& options, int out_write, int err_write, pid_t& pid) {
  SpawnSettings settings;
  auto& actions = settings.actions_;
  // The actions run in the child in the order they are added here, and the first failure to add
  // one skips the rest.
  int failed = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (failed == 0) failed = ::posix_spawn_file_actions_adddup2(&actions, out_write, STDOUT_FILENO);
  if (failed == 0) failed = ::posix_spawn_file_actions_adddup2(&actions, err_write, STDERR_FILENO);
  if (failed == 0 && !options.working_dir.empty()) {
    // The exec follows this change of directory, so a relative argv[0] is resolved against
    // working_dir and not against the parent's directory.
    failed = ::posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  }
  // This has to follow the two dup2 actions, as it closes the pipe descriptors they copy from.
  if (failed == 0) failed = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (failed == 0 && options.own_process_group) {
    // Group 0 means a new group whose id is the child's own pid. That is why the kill calls
    // elsewhere can address the group as the negated pid.
    failed = ::posix_spawnattr_setpgroup(&settings.attributes_, 0);
    if (failed == 0) failed = ::posix_spawnattr_setflags(&settings.attributes_, POSIX_SPAWN_SETPGROUP);
  }
  if (failed != 0) return failed;
  // The pointers refer to the strings in `options`, which outlive the call. The const_cast only
  // meets the C signature; posix_spawn does not write to the arguments.
  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const std::string& argument : options.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Held in a local because envp points into these strings until posix_spawn returns.
  std::vector<std::string> environment = child_environment(options.environment);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  return ::posix_spawn(&pid, argv.front(), &actions, &settings.attributes_, argv.data(), envp.data());
}

// A pipe whose two ends close with it unless taken.
struct PipeEnds {
  int read = -1;
  int write = -1;
  PipeEnds() {
    int ends[2];
    // Close-on-exec keeps these ends out of programs started elsewhere in the process. A stray
    // copy of a write end would hold back the end of the output after the child had exited.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot make a pipe for a child");
    }
    read = ends[0];
    write = ends[1];
  }
  // The parent's write ends are closed here when the constructor of ChildProcess returns. Without
  // that the pipes would never report their end, since the parent itself would still count as a
  // writer.
  ~PipeEnds() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  PipeEnds(const PipeEnds&) = delete;
  PipeEnds& operator=(const PipeEnds&) = delete;
  // Leaves -1 behind, so the destructor skips the end whose ownership has moved on.
  int take_read() { return std::exchange(read, -1); }
};

}  // namespace

struct ChildProcess::State {
  State(const asio::any_io_executor& executor, const ChildOptions& options)
      : out(executor),
        err(executor),
        stderr_done(executor, 1),
        grace_timer(executor),
        exit_grace(options.exit_grace),
        terminate_timer(executor),
        max_line_bytes(options.max_line_bytes),
        stderr_keep_bytes(options.stderr_keep_bytes) {}

  void keep_stderr(const char* data, std::size_t size) {
    stderr_tail.append(data, size);
    // Trimming only past twice the window keeps the copying linear.
    if (stderr_tail.size() > 2 * stderr_keep_bytes) {
      // With a window of 4096, 8000 bytes held plus 1024 new ones make 9024, which is over 8192,
      // so the first 4928 are dropped and 4096 remain.
      stderr_tail.erase(0, stderr_tail.size() - stderr_keep_bytes);
    }
  }

  asio::readable_pipe out;
  asio::readable_pipe err;
  std::optional<bp::process> process;
  // Room for one message lets drain_stderr report its end before wait_exit has begun to listen.
  asio::experimental::channel<void(boost::system::error_code)> stderr_done;
  // True until wait_exit has taken the one message from stderr_done; a second receive would have
  // nothing to wait for.
  bool stderr_running = false;
  asio::steady_timer grace_timer;
  std::optional<std::chrono::milliseconds> exit_grace;
  bool killed_after_grace = false;
  asio::steady_timer terminate_timer;
  bool killed_after_terminate = false;

  std::size_t max_line_bytes;
  std::size_t stderr_keep_bytes;
  std::string stderr_tail;

  // Standard output not yet returned as lines: buffer[begin, size). No "\n"
  // lies in [begin, scanned).
  std::string buffer;
  // begin <= scanned <= buffer.size() holds while lines are being read. Text before `begin` has
  // been handed out and is erased later.
  std::size_t begin = 0;
  std::size_t scanned = 0;
  bool out_ended = false;
  bool lines_abandoned = false;
  bool own_process_group = false;
  bool reaped = false;
  // Shared by read_line, read_some and wait_exit, so only one of them may be waiting for output at
  // a time.
  char chunk[STDOUT_READ_BYTES];
};

namespace {

// Takes the shared pointer by value, so State outlives the ChildProcess for as long as this loop
// runs. Closing `err` in the destructor makes the pending read fail and ends it.
asio::awaitable<void> drain_stderr(std::shared_ptr<ChildProcess::State> state) {
  char chunk[STDERR_READ_BYTES];
  for (;;) {
    auto [ec, size] = co_await state->err.async_read_some(asio::buffer(chunk), use_tuple);
    // Comes before the error test so that bytes delivered together with an error are kept.
    state->keep_stderr(chunk, size);
    if (ec) break;
  }
  state->stderr_done.try_send(boost::system::error_code{});
}

}  // namespace

ChildProcess::ChildProcess(const asio::any_io_executor& executor, const ChildOptions& options)
    : state_(std::make_shared<State>(executor, options)) {
  // Checked before the spawn, which takes argv.front() and would have no element to read.
  if (options.argv.empty()) throw std::invalid_argument("a child needs an executable");
  PipeEnds out;
  PipeEnds err;
  pid_t pid = -1;
  // On failure the PipeEnds destructors close all four descriptors, and no process object has been
  // made.
  if (const int failed = spawn_child(options, out.write, err.write, pid); failed != 0) {
    throw std::system_error(std::error_code(failed, std::generic_category()),
                            "cannot start " + core::quote_value(options.argv.front()));
  }
  state_->out.assign(out.take_read());
  state_->err.assign(err.take_read());
  bp::process process(executor, pid);
  state_->own_process_group = options.own_process_group;
  state_->process.emplace(std::move(process));
  state_->stderr_running = true;
  // Started last, because the coroutine reads from `err`, which must already own its descriptor.
  asio::co_spawn(executor, drain_stderr(state_), asio::detached);
}

ChildProcess::~ChildProcess() {
  // A moved-from child has no state and nothing to end.
  if (!state_) return;
  boost::system::error_code ignored;
  // Closing the pipes cancels reads still waiting on them, drain_stderr's included.
  state_->out.close(ignored);
  state_->err.close(ignored);
  // Until reaped the group's id cannot be reused, so this reaches only ours.
  if (state_->own_process_group && state_->process && !state_->reaped) {
    ::kill(-state_->process->id(), SIGKILL);
  }
  state_->process.reset();  // kills a child that is still running
}

// The source is left with a null state_, which only destruction and assignment accept; the other
// methods dereference it.
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Takes over the old child, which is killed when this local goes out of scope, after the new
    // state is in place. Without the self-assignment test the object would kill its own child.
    ChildProcess discarded(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

asio::awaitable<std::optional<std::string>> ChildProcess::read_line() {
  State& s = *state_;
  if (s.lines_abandoned) co_return std::nullopt;
  for (;;) {
    // Searching from `scanned` means a long line that arrives in many chunks is not searched again
    // from its start.
    const std::size_t newline = s.buffer.find('\n', s.scanned);
    const std::size_t line_end = newline == std::string::npos ? s.buffer.size() : newline;
    // Applies to an unfinished line as well, so the buffer cannot grow without bound. With a limit
    // of 10, a line of exactly 10 bytes passes, and 11 bytes without a newline already throw.
    if (line_end - s.begin > s.max_line_bytes) {
      // The rest is discarded by wait_exit, which keeps the child from blocking.
      s.lines_abandoned = true;
      s.buffer.clear();
      throw LineTooLongError("agent output line longer than " + std::to_string(s.max_line_bytes) +
                             " bytes");
    }
    if (newline != std::string::npos) {
      std::string line = s.buffer.substr(s.begin, newline - s.begin);
      // For "ab\ncd\n" the newline is at 2: "ab" is returned and both indexes become 3, where "cd"
      // starts.
      s.begin = s.scanned = newline + 1;
      co_return line;
    }
    s.scanned = s.buffer.size();
    if (s.out_ended) {
      // Output that ends in a newline gives no extra empty line; only leftover bytes make a last
      // one.
      if (s.begin == s.buffer.size()) co_return std::nullopt;
      std::string line = s.buffer.substr(s.begin);
      s.begin = s.scanned = s.buffer.size();
      co_return line;
    }
    // Consumed text is dropped only when more input is needed, so many short lines in one chunk
    // cost a single shift.
    if (s.begin > 0) {
      s.buffer.erase(0, s.begin);
      s.scanned -= s.begin;
      s.begin = 0;
    }
    auto [ec, size] = co_await s.out.async_read_some(asio::buffer(s.chunk), use_tuple);
    s.buffer.append(s.chunk, size);
    if (ec == asio::error::eof) {
      // The loop goes round once more, so that bytes still buffered are returned before the end is
      // reported.
      s.out_ended = true;
    } else if (ec) {
      s.lines_abandoned = true;
      throw boost::system::system_error(ec, "reading agent output");
    }
  }
}

std::optional<std::string_view> ChildProcess::buffered_line() {
  State& s = *state_;
  if (s.lines_abandoned) return std::nullopt;
  const std::size_t newline = s.buffer.find('\n', s.scanned);
  if (newline == std::string::npos) {
    s.scanned = s.buffer.size();
    return std::nullopt;
  }
  // No "\n" lies before it, so the next look starts right there.
  s.scanned = newline;
  // The line stays in the buffer, and the next read_line finds it and throws.
  if (newline - s.begin > s.max_line_bytes) return std::nullopt;
  return std::string_view(s.buffer).substr(s.begin, newline - s.begin);
}

void ChildProcess::skip_buffered_line() {
  State& s = *state_;
  // After buffered_line gave a line, `scanned` sits on its newline, so this finds it at once. With
  // no whole line buffered nothing moves.
  const std::size_t newline = s.buffer.find('\n', s.scanned);
  if (newline == std::string::npos) return;
  s.begin = s.scanned = newline + 1;
}

asio::awaitable<std::optional<std::string>> ChildProcess::read_some() {
  State& s = *state_;
  if (s.lines_abandoned) co_return std::nullopt;
  if (s.begin < s.buffer.size()) {
    // May hold several lines or part of one. Resetting the buffer and both indexes together lets
    // read_line carry on from the next byte.
    std::string piece = s.buffer.substr(s.begin);
    s.buffer.clear();
    s.begin = s.scanned = 0;
    co_return piece;
  }
  s.buffer.clear();
  s.begin = s.scanned = 0;
  if (s.out_ended) co_return std::nullopt;
  auto [ec, size] = co_await s.out.async_read_some(asio::buffer(s.chunk), use_tuple);
  if (ec == asio::error::eof) {
    // Bytes that come along with the end are still returned; the next call then reports the end
    // through out_ended.
    s.out_ended = true;
    if (size == 0) co_return std::nullopt;
  } else if (ec) {
    s.lines_abandoned = true;
    throw boost::system::system_error(ec, "reading a child's output");
  }
  co_return std::string(s.chunk, size);
}

// The steps depend on their order: empty standard output, start the grace timer, wait for standard
// error to end, then wait for the exit and reap.
asio::awaitable<int> ChildProcess::wait_exit() {
  State& s = *state_;
  // From here on read_line, buffered_line and read_some report that there is nothing more.
  s.lines_abandoned = true;
  s.buffer.clear();
  while (!s.out_ended) {
    auto [ec, size] = co_await s.out.async_read_some(asio::buffer(s.chunk), use_tuple);
    // Any error counts as the end here, since the content is thrown away anyway.
    if (ec) s.out_ended = true;
  }
  // A child that closed its output but lingers (or left a grandchild holding
  // standard error) would otherwise hold its caller for good.
  if (s.exit_grace && !s.reaped) {
    s.grace_timer.expires_after(*s.exit_grace);
    // The weak pointer keeps a pending timer from prolonging State's life once the child object is
    // gone.
    s.grace_timer.async_wait([weak = std::weak_ptr<State>(state_)](boost::system::error_code ec) {
      const auto state = weak.lock();
      // Cancelling sets `ec`, but a handler already queued when the timer is cancelled still runs
      // without one; the reaped test covers that case.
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
  // The raw wait status, which is what the WIFSIGNALED family of macros needs.
  const int status = s.process->native_exit_code();
  // Set with no suspension after the wait, so no timer handler can run in between and signal an id
  // that has been released.
  s.reaped = true;
  s.grace_timer.cancel();
  s.terminate_timer.cancel();
  // Reaped: its id may soon belong to another child, which the process
  // object's destructor would otherwise probe and kill.
  s.process->detach();
  // A child ended by SIGKILL gives -9, and one that exits with 3 gives 3.
  if (WIFSIGNALED(status)) co_return -WTERMSIG(status);
  co_return WEXITSTATUS(status);
}

bool ChildProcess::killed_after_grace() const {
  return state_->killed_after_grace;
}

std::string ChildProcess::stderr_tail() const {
  const std::string& kept = state_->stderr_tail;
  // The stored text may be up to twice the window. With 6000 bytes held and 4096 to keep, the
  // result starts at 1904; shorter text is returned whole.
  return kept.substr(kept.size() - std::min(kept.size(), state_->stderr_keep_bytes));
}

int ChildProcess::pid() const {
  return state_->process ? state_->process->id() : -1;
}

void ChildProcess::kill_process_group() {
  const State& s = *state_;
  if (!s.process || s.reaped) return;
  // The negated id addresses the group the child leads. A child without its own group gets the
  // plain id, as no group bears its pid.
  const pid_t id = s.process->id();
  ::kill(s.own_process_group ? -id : id, SIGKILL);
}

void ChildProcess::terminate_process_group(std::chrono::milliseconds grace) {
  State& s = *state_;
  if (!s.process || s.reaped) return;
  const pid_t id = s.process->id();
  ::kill(s.own_process_group ? -id : id, SIGTERM);
  // Setting a new expiry cancels a wait already pending, so a repeated call restarts the grace
  // period instead of adding a second kill.
  s.terminate_timer.expires_after(grace);
  s.terminate_timer.async_wait([weak = std::weak_ptr<State>(state_)](boost::system::error_code ec) {
    const auto state = weak.lock();
    // As with the exit grace, nothing is signalled after a cancel, after the reaping or once State
    // is gone.
    if (ec || !state || state->reaped || !state->process) return;
    state->killed_after_terminate = true;
    const pid_t id = state->process->id();
    ::kill(state->own_process_group ? -id : id, SIGKILL);
  });
}

bool ChildProcess::killed_after_terminate() const { return state_->killed_after_terminate; }

std::optional<fs::path> find_executable_on_path(const std::string& name) {
  const char* search_path = std::getenv("PATH");
  // An unset PATH finds nothing, whereas one set to an empty string searches the current
  // directory.
  if (search_path == nullptr) return std::nullopt;
  return find_executable_in(name, search_path);
}

std::optional<fs::path> find_executable_in(const std::string& name, std::string_view search_path) {
  std::string_view rest(search_path);
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry stands for the current directory: "/a::/b" tries /a, then ".", then /b. An
    // absolute `name` replaces the directory when joined, so it is tested as it is.
    const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
    std::error_code ec;
    // The file test is needed because directories commonly carry the execute bit too. With `ec`
    // given, an entry that is missing or cannot be examined is passed over instead of throwing.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace orvik::agent
