#include "agent/orchestrator.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <exception>

#include "agent/child_process.h"
#include "core/async_mutex.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json_parse.h"
#include "core/logging.h"
#include "core/utf8.h"

namespace orvik::agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using core::Json;

std::string_view event_kind(const StreamEvent& event) {
  return std::visit([](const auto& alternative) { return alternative.kind; }, event);
}

bool is_terminal(const StreamEvent& event) {
  return std::holds_alternative<TurnComplete>(event) || std::holds_alternative<TurnFailed>(event);
}

// --- Command line and output mapping ------------------------------------------

std::vector<std::string> build_command(const fs::path& executable, const std::string& prompt,
                                       const std::optional<std::string>& session_id,
                                       const std::vector<std::string>& allowed_tools,
                                       const fs::path& mcp_config_path,
                                       const std::optional<std::string>& model) {
  std::string tools;
  for (const auto& tool : allowed_tools) {
    if (!tools.empty()) tools += ',';
    tools += tool;
  }
  std::vector<std::string> command{executable.string(),
                                   "-p",
                                   prompt,
                                   "--output-format",
                                   "stream-json",
                                   "--verbose",
                                   "--include-partial-messages",
                                   "--allowedTools",
                                   tools,
                                   "--permission-mode",
                                   "acceptEdits",
                                   "--permission-prompt-tool",
                                   std::string(PERMISSION_TOOL_NAME),
                                   "--mcp-config",
                                   mcp_config_path.string()};
  // Never --session-id: the CLI names the session on the first turn and
  // refuses --session-id together with --resume.
  if (session_id) command.insert(command.end(), {"--resume", *session_id});
  if (model) command.insert(command.end(), {"--model", *model});
  return command;
}

namespace {

// Members of the wrong kind count as absent, so that newer CLI shapes pass.
const Json* find_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

const Json* find_object(const Json& object, std::string_view name) {
  const Json* value = find_member(object, name);
  return value != nullptr && value->is_object() ? value : nullptr;
}

bool has_type(const Json& object, std::string_view type) {
  const Json* value = find_member(object, "type");
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == type;
}

// Strings as they are, null as nothing, anything else as its JSON text.
std::string text_of(const Json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  return core::dump_json_line(*value);
}

// A tool result's content is a string or a list of content blocks; of the
// blocks only the text ones say anything readable.
std::string tool_result_text(const Json* content) {
  if (content == nullptr || !content->is_array()) return text_of(content);
  std::string text;
  bool first = true;
  for (const auto& block : *content) {
    if (!has_type(block, "text")) continue;
    if (!first) text += '\n';
    first = false;
    text += text_of(find_member(block, "text"));
  }
  return text;
}

// Truth as the CLI's JSON means it: false, null, 0, "" and empty containers are false.
bool is_truthy(const Json* value) {
  if (value == nullptr) return false;
  switch (value->type()) {
    case Json::value_t::boolean:
      return value->get<bool>();
    case Json::value_t::number_integer:
      return value->get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value->get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value->get<double>() != 0.0;
    case Json::value_t::string:
    case Json::value_t::array:
    case Json::value_t::object:
      return !value->empty();
    default:
      return false;
  }
}

// The first object block of the message's content with the given type.
const Json* find_message_block(const Json& line, std::string_view type) {
  const Json* message = find_object(line, "message");
  if (message == nullptr) return nullptr;
  const Json* content = find_member(*message, "content");
  if (content == nullptr || !content->is_array()) return nullptr;
  for (const auto& block : *content) {
    if (block.is_object() && has_type(block, type)) return &block;
  }
  return nullptr;
}

std::optional<StreamEvent> parse_stream_event(const Json& line) {
  const Json* event = find_object(line, "event");
  if (event == nullptr || !has_type(*event, "content_block_delta")) return std::nullopt;
  const Json* delta = find_object(*event, "delta");
  if (delta == nullptr || !has_type(*delta, "text_delta")) return std::nullopt;
  return TokenDelta{text_of(find_member(*delta, "text"))};
}

std::optional<StreamEvent> parse_tool_use(const Json& line) {
  const Json* block = find_message_block(line, "tool_use");
  if (block == nullptr) return std::nullopt;
  const Json* input = find_object(*block, "input");
  return ToolUse{text_of(find_member(*block, "name")), input ? *input : Json::object()};
}

std::optional<StreamEvent> parse_tool_result(const Json& line) {
  const Json* block = find_message_block(line, "tool_result");
  if (block == nullptr) return std::nullopt;
  return ToolResult{text_of(find_member(*block, "tool_use_id")),
                    !is_truthy(find_member(*block, "is_error")),
                    tool_result_text(find_member(*block, "content"))};
}

std::optional<StreamEvent> parse_result(const Json& line) {
  if (is_truthy(find_member(line, "is_error"))) {
    return TurnFailed{0, text_of(find_member(line, "error"))};
  }
  return TurnComplete{text_of(find_member(line, "subtype"))};
}

}  // namespace

std::optional<std::string> extract_session_id(const Json& object) {
  if (!has_type(object, "system")) return std::nullopt;
  const Json* subtype = find_member(object, "subtype");
  if (subtype == nullptr || !subtype->is_string() ||
      subtype->get_ref<const std::string&>() != "init") {
    return std::nullopt;
  }
  std::string id = text_of(find_member(object, "session_id"));
  if (id.empty()) return std::nullopt;
  return id;
}

std::optional<StreamEvent> parse_event(const Json& object) {
  if (has_type(object, "stream_event")) return parse_stream_event(object);
  if (has_type(object, "assistant")) return parse_tool_use(object);
  if (has_type(object, "user")) return parse_tool_result(object);
  if (has_type(object, "result")) return parse_result(object);
  return std::nullopt;
}

Json render_mcp_config(const std::vector<std::string>& permission_mcp_command) {
  if (permission_mcp_command.empty()) {
    throw core::InvalidInputError("permission_mcp_command must not be empty");
  }
  Json args = Json::array();
  for (auto it = permission_mcp_command.begin() + 1; it != permission_mcp_command.end(); ++it) {
    args.push_back(*it);
  }
  Json server{{"command", permission_mcp_command.front()}, {"args", std::move(args)}};
  Json servers = Json::object();
  servers[std::string(PERMISSION_SERVER_KEY)] = std::move(server);
  return Json{{"mcpServers", std::move(servers)}};
}

// --- Turns ---------------------------------------------------------------------

namespace {

std::string trim_white_space(std::string text) {
  constexpr std::string_view white = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(white);
  if (first == std::string::npos) return {};
  text.erase(text.find_last_not_of(white) + 1);
  text.erase(0, first);
  return text;
}

std::optional<std::string> read_session_file(const fs::path& path) {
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
        session_id(read_session_file(session_path)) {}

  // The file and the in-memory id change together, in the order of the CLI's lines.
  void remember_session(const std::string& id) {
    fs::create_directories(claude_dir);
    core::atomic_write_text(session_path, id);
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
       std::vector<std::string> tools)
      : owner(std::move(state)), prompt(std::move(text)), allowed_tools(std::move(tools)) {}
  ~Turn() { end(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  asio::awaitable<std::optional<StreamEvent>> next() {
    if (phase == Phase::not_started) co_await start();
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

  asio::awaitable<void> start() {
    turn_lock = co_await owner->lock.lock();
    try {
      const Json mcp_config = render_mcp_config(owner->config.permission_mcp_command);
      fs::create_directories(owner->claude_dir);
      core::atomic_write_text(owner->mcp_path, core::dump_json_indented(mcp_config));
      ChildOptions options;
      options.argv = build_command(owner->config.claude_binary, prompt, owner->session_id,
                                   allowed_tools, owner->mcp_path, owner->config.model);
      options.working_dir = owner->project_dir;
      options.max_line_bytes = MAX_LINE_BYTES;
      options.stderr_keep_bytes = STDERR_TAIL_BYTES;
      child.emplace(co_await asio::this_coro::executor, options);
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
      const Json object = core::read_json_or_discarded(*line);
      if (object.is_discarded() || !object.is_object()) continue;
      if (auto id = extract_session_id(object)) {
        try {
          owner->remember_session(*id);
        } catch (...) {
          failure = std::current_exception();
          co_return std::nullopt;
        }
      }
      if (auto event = parse_event(object)) {
        if (is_terminal(*event)) terminal_delivered = true;
        co_return event;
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
    owner->log->info("agent exited with code {}", exit_code);
    if (exit_code == 0) co_return TurnComplete{"exit_0"};
    co_return TurnFailed{exit_code,
                         trim_white_space(core::decode_with_replacement(child->stderr_tail()))};
  }

  void end() {
    phase = Phase::ended;
    child.reset();
    turn_lock.unlock();
  }

  std::shared_ptr<ProjectOrchestrator::State> owner;
  std::string prompt;
  std::vector<std::string> allowed_tools;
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
  co_return co_await turn_->next();
}

ProjectOrchestrator::ProjectOrchestrator(fs::path project_dir, OrchestratorConfig config)
    : state_(std::make_shared<State>(std::move(project_dir), std::move(config))) {}
ProjectOrchestrator::~ProjectOrchestrator() = default;
ProjectOrchestrator::ProjectOrchestrator(ProjectOrchestrator&&) noexcept = default;
ProjectOrchestrator& ProjectOrchestrator::operator=(ProjectOrchestrator&&) noexcept = default;

const fs::path& ProjectOrchestrator::project_dir() const {
  return state_->project_dir;
}
const OrchestratorConfig& ProjectOrchestrator::config() const {
  return state_->config;
}
fs::path ProjectOrchestrator::mcp_config_path() const {
  return state_->mcp_path;
}
fs::path ProjectOrchestrator::session_path() const {
  return state_->session_path;
}
std::optional<std::string> ProjectOrchestrator::session_id() const {
  return state_->session_id;
}

EventStream ProjectOrchestrator::run_stage(std::string prompt,
                                           std::vector<std::string> allowed_tools) {
  return EventStream(
      std::make_unique<EventStream::Turn>(state_, std::move(prompt), std::move(allowed_tools)));
}

std::vector<std::string> own_permission_mcp_command() {
  return {fs::read_symlink("/proc/self/exe").string(), "--permission-mcp"};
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
