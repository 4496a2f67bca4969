#pragma once
// The permission MCP server. The agent CLI starts it (the operator's
// executable with --permission-mcp) and calls its one tool,
// request_permission, before it uses a tool outside its allow-list. Each call
// is relayed over HTTP to the running operator, where the translator decides;
// whatever goes wrong on the way is a denial. Standard output belongs to the
// protocol: logs go to standard error.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace orvik::agent {

inline constexpr std::string_view SERVER_NAME = "orvik";
inline constexpr std::string_view TOOL_NAME = "request_permission";
inline constexpr std::string_view RELAY_ENV_VAR = "WORKFLOW_OPERATOR_API_URL";
inline constexpr std::string_view RELAY_PATH = "/api/permissions/prompt";
// The translator has up to ten minutes to answer.
inline constexpr std::chrono::seconds RELAY_TIMEOUT{600};

struct PermissionRequest {
  std::string tool_use_id;
  std::string tool_name;
  core::Json tool_input = core::Json::object();
};

// What the CLI is told to do with the tool call.
class PermissionResponse {
 public:
  // Throws core::InvalidInputError unless behavior is "allow" or "deny".
  explicit PermissionResponse(std::string behavior,
                              std::optional<core::Json> updated_input = std::nullopt,
                              std::optional<std::string> message = std::nullopt);

  const std::string& behavior() const { return behavior_; }
  const std::optional<core::Json>& updated_input() const { return updated_input_; }
  const std::optional<std::string>& message() const { return message_; }

  // {"behavior": ..., "updatedInput": ... when set, "message": ... when set}
  core::Json to_json() const;

 private:
  std::string behavior_;
  std::optional<core::Json> updated_input_;
  std::optional<std::string> message_;
};

// "allow-once" and "allow-session" allow (nothing is remembered); anything
// else denies with "Denied by translator (<decision>)".
PermissionResponse decision_to_response(std::string_view decision);

// The relay address without trailing slashes, followed by RELAY_PATH.
std::string relay_endpoint(std::string_view relay_address);

// A relay exchange that failed: unreachable, timed out, an error status, or
// an answer that is not a JSON object.
class RelayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// POSTs `body` as JSON to the http:// URL and returns the answer's object.
// Blocks for up to `timeout` (the whole exchange); throws RelayError.
core::Json post_relay_sync(const std::string& url, const core::Json& body,
                           std::chrono::milliseconds timeout = RELAY_TIMEOUT);

// The reply text for one tool call: the JSON of a PermissionResponse. Asks the
// relay named by WORKFLOW_OPERATOR_API_URL; blocks until it answers.
std::string handle_permission(const std::string& tool_use_id, const std::string& tool_name,
                              const core::Json& tool_input);

// Serves MCP (newline-delimited JSON-RPC 2.0) on standard input and output
// until standard input ends; calls are answered concurrently. Returns the
// process exit code. The operator's main calls it for --permission-mcp.
int run_permission_mcp_server();

}  // namespace orvik::agent
