#pragma once
// The agent CLI runner: one non-interactive `claude` turn per stage run or chat
// reply, started in the project folder, continuing the project's conversation
// through the session id kept in `.claude/session.txt`, its stream-JSON output
// turned into typed events as the lines arrive.
//
//   ProjectOrchestrator orchestrator(project_dir, config);
//   EventStream events = orchestrator.run_stage(prompt);
//   while (auto event = co_await events.next()) forward(*event);
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_text.h"

namespace orvik::agent {

inline constexpr std::string_view CLAUDE_SUBDIR = ".claude";
inline constexpr std::string_view SESSION_FILENAME = "session.txt";
inline constexpr std::string_view MCP_CONFIG_FILENAME = "mcp.json";
inline constexpr std::string_view PERMISSION_SERVER_KEY = "orvik";
inline constexpr std::string_view PERMISSION_TOOL_NAME = "mcp__orvik__request_permission";
inline constexpr std::size_t STDERR_TAIL_BYTES = 4096;
// Stream-JSON lines carrying whole tool results can be large; beyond this a
// turn ends with an error rather than growing without bound.
inline constexpr std::size_t MAX_LINE_BYTES = 32 * 1024 * 1024;

inline const std::vector<std::string> DEFAULT_ALLOWED_TOOLS{"Read", "Write", "Edit"};

// --- Events -----------------------------------------------------------------

struct TokenDelta {
  static constexpr std::string_view kind = "token";
  std::string text;
  friend bool operator==(const TokenDelta&, const TokenDelta&) = default;
};

struct ToolUse {
  static constexpr std::string_view kind = "tool_use";
  std::string tool;
  core::Json tool_input = core::Json::object();
  friend bool operator==(const ToolUse&, const ToolUse&) = default;
};

struct ToolResult {
  static constexpr std::string_view kind = "tool_result";
  std::string tool;  // the id of the tool call answered, not a tool name
  bool ok = true;
  std::string output;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

struct TurnComplete {
  static constexpr std::string_view kind = "turn_complete";
  std::string stop_reason;
  friend bool operator==(const TurnComplete&, const TurnComplete&) = default;
};

struct TurnFailed {
  static constexpr std::string_view kind = "turn_failed";
  int exit_code = 0;
  std::string stderr_tail;
  friend bool operator==(const TurnFailed&, const TurnFailed&) = default;
};

using StreamEvent = std::variant<TokenDelta, ToolUse, ToolResult, TurnComplete, TurnFailed>;

std::string_view event_kind(const StreamEvent& event);
bool is_terminal(const StreamEvent& event);

// --- Command line and output mapping ------------------------------------------

struct OrchestratorConfig {
  std::filesystem::path claude_binary;
  // The program that starts the permission server, then its arguments.
  std::vector<std::string> permission_mcp_command;
  std::optional<std::string> model;
};

std::vector<std::string> build_command(const std::filesystem::path& executable,
                                       const std::string& prompt,
                                       const std::optional<std::string>& session_id,
                                       const std::vector<std::string>& allowed_tools,
                                       const std::filesystem::path& mcp_config_path,
                                       const std::optional<std::string>& model);

// The id of a `system`/`init` line; nullopt for every other object.
std::optional<std::string> extract_session_id(const core::Json& object);

// The event an output object stands for; nullopt for shapes that carry none.
std::optional<StreamEvent> parse_event(const core::Json& object);

// The `mcp.json` object; throws core::InvalidInputError for an empty command.
core::Json render_mcp_config(const std::vector<std::string>& permission_mcp_command);

// --- Turns ---------------------------------------------------------------------

class ProjectOrchestrator;

// The events of one turn, pulled by the caller on one io_context. The turn
// starts on the first pull; the project's lock is held from then until the
// sequence ends. Destroying a stream before its end kills the child and frees
// the lock.
class EventStream {
 public:
  EventStream(EventStream&&) noexcept;
  EventStream& operator=(EventStream&&) noexcept;
  ~EventStream();

  // The next event, or nullopt once the turn has ended. Throws the error that
  // ended the turn: a child that could not start (before any event), output
  // that could not be read or a session.txt that could not be written (after
  // the exit-status event, if there was no terminal event before).
  boost::asio::awaitable<std::optional<StreamEvent>> next();

  struct Turn;

 private:
  friend class ProjectOrchestrator;
  explicit EventStream(std::unique_ptr<Turn> turn);
  std::unique_ptr<Turn> turn_;
};

// One per project: serialises the project's turns and remembers its session id.
class ProjectOrchestrator {
 public:
  // Reads `.claude/session.txt` once when it is a regular file. A relative
  // project folder is made absolute, since the child runs inside it.
  ProjectOrchestrator(std::filesystem::path project_dir, OrchestratorConfig config);
  ~ProjectOrchestrator();
  ProjectOrchestrator(ProjectOrchestrator&&) noexcept;
  ProjectOrchestrator& operator=(ProjectOrchestrator&&) noexcept;

  const std::filesystem::path& project_dir() const;
  const OrchestratorConfig& config() const;
  std::filesystem::path mcp_config_path() const;
  std::filesystem::path session_path() const;

  bool is_first_turn() const { return !session_id().has_value(); }
  std::optional<std::string> session_id() const;

  // The stream keeps what it needs of the orchestrator alive, so the
  // orchestrator may be dropped while a turn runs.
  EventStream run_stage(std::string prompt,
                        std::vector<std::string> allowed_tools = DEFAULT_ALLOWED_TOOLS);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// --- One-off use -----------------------------------------------------------------

struct ClaudeInvocation {
  std::filesystem::path project_dir;
  std::optional<std::string> session_id;
  std::string rendered_prompt;
  bool is_first_turn = true;
  std::vector<std::string> allowed_tools = DEFAULT_ALLOWED_TOOLS;
};

// This executable followed by "--permission-mcp".
std::vector<std::string> own_permission_mcp_command();

// A turn of `claude` found on PATH (core::NotFoundError "`claude` not on PATH"
// otherwise), with this executable's permission server and no model. Uses the
// invocation's project folder, prompt and tools; the session comes from the
// project's session.txt.
EventStream run_claude(const ClaudeInvocation& invocation);

}  // namespace orvik::agent
