#pragma once
// What the agent CLI is told and what it answers: the command line of one
// non-interactive turn, the `mcp.json` that names the permission server, and
// the stream-JSON output objects mapped to typed events. Pure functions; the
// turns that use them are in orchestrator.h.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_text.h"

namespace orvik::agent {

inline constexpr std::string_view PERMISSION_SERVER_KEY = "orvik";
inline constexpr std::string_view PERMISSION_TOOL_NAME = "mcp__orvik__request_permission";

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

// What a turn cost, from the CLI's result line; sent just before the turn's
// terminal event. Each member is the line's number, or null where it has none.
struct UsageReport {
  static constexpr std::string_view kind = "usage";
  core::Json total_cost_usd;
  core::Json input_tokens;
  core::Json output_tokens;
  core::Json cache_read_input_tokens;
  core::Json cache_creation_input_tokens;
  core::Json duration_ms;
  core::Json num_turns;
  friend bool operator==(const UsageReport&, const UsageReport&) = default;
};

using StreamEvent =
    std::variant<TokenDelta, ToolUse, ToolResult, TurnComplete, TurnFailed, UsageReport>;

std::string_view event_kind(const StreamEvent& event);
bool is_terminal(const StreamEvent& event);

// --- Command line and output mapping ------------------------------------------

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

// The cost of a result line that carries `total_cost_usd` or a `usage`
// object; nullopt for any other object (a result line with only its duration
// and number of turns included).
std::optional<UsageReport> parse_usage(const core::Json& object);

// The `mcp.json` object; throws core::InvalidInputError for an empty command.
core::Json render_mcp_config(const std::vector<std::string>& permission_mcp_command);

}  // namespace orvik::agent
