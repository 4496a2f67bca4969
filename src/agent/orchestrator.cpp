#include "agent/orchestrator.h"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <utility>

#include "agent/child_process.h"
#include "agent/permission_mcp.h"
#include "agent/stream_line.h"
#include "core/async_mutex.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json_parse.h"
#include "core/logging.h"
#include "core/utf8.h"
#include "project/project_files.h"

namespace orvik::agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using core::Json;

namespace {

std::string trim_white_space(std::string text) {
  constexpr std::string_view white = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(white);
  if (first == std::string::npos) return {};
  text.erase(text.find_last_not_of(white) + 1);
  text.erase(0, first);
  return text;
}

// Inside the project folder, or not used at all.
fs::path checked_session_path(const fs::path& project_dir) {
  return project::bookkeeping_file(
      project_dir, (fs::path(CLAUDE_SUBDIR) / SESSION_FILENAME).string());
}

std::optional<std::string> read_session_file(const fs::path& project_dir) {
  fs::path path;
  try {
    path = checked_session_path(project_dir);
  } catch (const core::InvalidInputError& outside) {
    core::get_logger("orchestrator")->warn("session not resumed: {}", outside.what());
    return std::nullopt;
  }
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::string id = trim_white_space(core::read_text_file(path));
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace

struct ProjectOrchestrator::State {
  State(fs::path dir, OrchestratorConfig configuration)
      : project_dir(fs::absolute(dir)),
        config(std::move(configuration)),
        claude_dir(project_dir / CLAUDE_SUBDIR),
        session_path(claude_dir / SESSION_FILENAME),
        mcp_path(claude_dir / MCP_CONFIG_FILENAME),
        session_id(read_session_file(project_dir)) {}

  // The file and the in-memory id change together, in the order of the CLI's lines.
  void remember_session(const std::string& id) {
    fs::create_directories(claude_dir);
    core::atomic_write_text(checked_session_path(project_dir), id);
    session_id = id;
  }

  const fs::path project_dir;
  const OrchestratorConfig config;
  const fs::path claude_dir;
  const fs::path session_path;
  const fs::path mcp_path;
  std::optional<std::string> session_id;
  // Held for a whole turn; waiters get it in arrival order.
  core::AsyncMutex lock;
  std::shared_ptr<spdlog::logger> log = core::get_logger("orchestrator");
};

struct EventStream::Turn {
  enum class Phase { not_started, reading, exited, ended };

  Turn(std::shared_ptr<ProjectOrchestrator::State> state, std::string text,
       std::vector<std::string> tools, std::shared_ptr<TurnControl> turn_control)
      : owner(std::move(state)),
        prompt(std::move(text)),
        allowed_tools(std::move(tools)),
        control(std::move(turn_control)) {}
  ~Turn() { end(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  asio::awaitable<std::optional<StreamEvent>> next() {
    if (held_back) co_return std::exchange(held_back, std::nullopt);
    if (phase == Phase::not_started) {
      co_await start();
      if (phase == Phase::ended && stopped() && !terminal_delivered) {
        terminal_delivered = true;
        co_return TurnComplete{std::string(CANCELLED_STOP_REASON)};
      }
    }
    if (phase == Phase::reading) {
      if (auto event = co_await read_event()) co_return event;
      const StreamEvent exit_event = co_await wait_for_exit();
      if (!terminal_delivered) {
        terminal_delivered = true;
        co_return exit_event;
      }
    }
    end();
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    co_return std::nullopt;
  }

  // The event next() would give at once from output already read, taken
  // without a round through the coroutines below; nothing where next() has
  // to wait or has more to do (a session line, the terminal event, a stop,
  // an unreadable line), and next() then goes on from the same place.
  std::optional<StreamEvent> ready_event() {
    if (held_back) return std::exchange(held_back, std::nullopt);
    if (phase != Phase::reading || stopped()) return std::nullopt;
    while (const auto line = child->buffered_line()) {
      OutputLine reading = read_output_line(*line);
      if (reading.session_id || (reading.event && is_terminal(*reading.event))) return std::nullopt;
      child->skip_buffered_line();
      // Banners, blank lines and broken text are not events.
      if (reading.event) return std::move(reading.event);
    }
    return std::nullopt;
  }

  asio::awaitable<void> start() {
    turn_lock = co_await owner->lock.lock();
    if (stopped()) {
      owner->log->info("agent turn in {} stopped before it started", owner->project_dir.string());
      end();
      co_return;
    }
    try {
      const Json mcp_config = render_mcp_config(owner->config.permission_mcp_command);
      fs::create_directories(owner->claude_dir);
      core::atomic_write_text(
          project::bookkeeping_file(
              owner->project_dir, (fs::path(CLAUDE_SUBDIR) / MCP_CONFIG_FILENAME).string()),
          core::dump_json_indented(mcp_config));
      ChildOptions options;
      options.argv = build_command(owner->config.claude_binary, prompt, owner->session_id,
                                   allowed_tools, owner->mcp_path, owner->config.model);
      options.working_dir = owner->project_dir;
      options.max_line_bytes = MAX_LINE_BYTES;
      options.stderr_keep_bytes = STDERR_TAIL_BYTES;
      // Its own group, so the permission server it starts goes with it.
      options.own_process_group = true;
      options.exit_grace = owner->config.exit_grace;
      options.environment = owner->config.environment;
      if (control) {
        const auto& extra = control->extra_environment();
        options.environment.insert(options.environment.end(), extra.begin(), extra.end());
      }
      child.emplace(co_await asio::this_coro::executor, options);
      if (control) {
        control->on_stop_ = [this] { child->terminate_process_group(owner->config.stop_grace); };
      }
    } catch (...) {
      end();
      throw;
    }
    owner->log->info("agent turn started in {} (pid {}, {})", owner->project_dir.string(),
                     child->pid(),
                     owner->session_id ? "resuming " + *owner->session_id : "new session");
    phase = Phase::reading;
  }

  // The next event from standard output; nullopt at its end or when reading
  // failed (the failure is kept for after the exit-status event).
  asio::awaitable<std::optional<StreamEvent>> read_event() {
    for (;;) {
      std::optional<std::string> line;
      try {
        line = co_await child->read_line();
        if (!line) co_return std::nullopt;
      } catch (...) {
        failure = std::current_exception();
        co_return std::nullopt;
      }
      // Banners, blank lines and broken text are not events.
      // A stopped agent's last words are not part of the turn.
      if (stopped()) continue;
      OutputLine reading = read_output_line(*line);
      if (reading.session_id) {
        try {
          owner->remember_session(*reading.session_id);
        } catch (...) {
          failure = std::current_exception();
          co_return std::nullopt;
        }
      }
      if (reading.event) {
        if (!is_terminal(*reading.event)) co_return std::move(reading.event);
        terminal_delivered = true;
        // The cost comes first, so that the terminal event stays last.
        if (reading.usage) {
          held_back = std::move(reading.event);
          co_return StreamEvent(std::move(*reading.usage));
        }
        co_return std::move(reading.event);
      }
    }
  }

  asio::awaitable<StreamEvent> wait_for_exit() {
    int exit_code = 0;
    try {
      exit_code = co_await child->wait_exit();
    } catch (...) {
      end();
      throw;
    }
    phase = Phase::exited;
    if (stopped()) {
      owner->log->info("stopped agent in {} exited with code {}{}", owner->project_dir.string(),
                       exit_code, child->killed_after_terminate() ? " (killed after the grace)" : "");
      co_return TurnComplete{std::string(CANCELLED_STOP_REASON)};
    }
    if (child->killed_after_grace()) {
      owner->log->warn("agent in {} kept running after its output ended; killed",
                       owner->project_dir.string());
      co_return TurnFailed{exit_code, lingering_agent_message(owner->config.exit_grace)};
    }
    owner->log->info("agent exited with code {}", exit_code);
    if (exit_code == 0) co_return TurnComplete{"exit_0"};
    co_return TurnFailed{exit_code,
                         trim_white_space(core::decode_with_replacement(child->stderr_tail()))};
  }

  bool stopped() const { return control && control->stop_requested(); }

  void end() {
    phase = Phase::ended;
    if (control) control->on_stop_ = nullptr;
    child.reset();
    turn_lock.unlock();
  }

  std::shared_ptr<ProjectOrchestrator::State> owner;
  std::string prompt;
  std::vector<std::string> allowed_tools;
  std::shared_ptr<TurnControl> control;
  std::optional<StreamEvent> held_back;  // a terminal event behind its usage report
  Phase phase = Phase::not_started;
  core::AsyncLock turn_lock;
  bool terminal_delivered = false;
  std::optional<ChildProcess> child;
  std::exception_ptr failure;
};

EventStream::EventStream(std::unique_ptr<Turn> turn) : turn_(std::move(turn)) {}
EventStream::EventStream(EventStream&&) noexcept = default;
EventStream& EventStream::operator=(EventStream&&) noexcept = default;
EventStream::~EventStream() = default;

asio::awaitable<std::optional<StreamEvent>> EventStream::next() {
  if (!turn_) co_return std::nullopt;
  if (auto ready = turn_->ready_event()) co_return ready;
  co_return co_await turn_->next();
}

ProjectOrchestrator::ProjectOrchestrator(fs::path project_dir, OrchestratorConfig config)
    : state_(std::make_shared<State>(std::move(project_dir), std::move(config))) {}
ProjectOrchestrator::~ProjectOrchestrator() = default;
ProjectOrchestrator::ProjectOrchestrator(ProjectOrchestrator&&) noexcept = default;
ProjectOrchestrator& ProjectOrchestrator::operator=(ProjectOrchestrator&&) noexcept = default;

std::optional<std::string> ProjectOrchestrator::session_id() const {
  return state_->session_id;
}

EventStream ProjectOrchestrator::run_stage(std::string prompt,
                                           std::vector<std::string> allowed_tools,
                                           std::shared_ptr<TurnControl> control) {
  return EventStream(std::make_unique<EventStream::Turn>(
      state_, std::move(prompt), std::move(allowed_tools), std::move(control)));
}

void TurnControl::stop() {
  if (stop_requested_) return;
  stop_requested_ = true;
  if (on_stop_) on_stop_();
}

std::string lingering_agent_message(std::chrono::milliseconds grace) {
  const auto tenths = (grace.count() + 50) / 100;
  std::string seconds = std::to_string(tenths / 10);
  if (tenths % 10 != 0) seconds += "." + std::to_string(tenths % 10);
  return "The agent closed its output but did not exit within " + seconds +
         " s; it was stopped.";
}

std::vector<std::string> own_permission_mcp_command() {
  return {fs::read_symlink("/proc/self/exe").string(), std::string(PERMISSION_MCP_FLAG)};
}

EventStream run_claude(const ClaudeInvocation& invocation) {
  const auto claude = find_executable_on_path("claude");
  if (!claude) throw core::NotFoundError("claude", "`claude` not on PATH");
  ProjectOrchestrator orchestrator(
      invocation.project_dir,
      OrchestratorConfig{*claude, own_permission_mcp_command(), std::nullopt});
  return orchestrator.run_stage(invocation.rendered_prompt, invocation.allowed_tools);
}

}  // namespace orvik::agent
