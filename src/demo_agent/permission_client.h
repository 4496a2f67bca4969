#pragma once
// What the agent CLI does before a tool outside its allowed list: start the
// permission server named in the MCP configuration, ask its
// request_permission tool over MCP (JSON-RPC, one message a line on the
// child's standard input and output), and read the decision.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace orvik::demo_agent {

struct PermissionDecision {
  bool allowed = false;
  std::string message;  // the reason given with a denial, if any
};

// Blocks until the translator answers (the server's own time-out applies).
// Throws std::runtime_error when the server cannot be started or breaks the
// protocol.
PermissionDecision ask_permission(const std::filesystem::path& mcp_config,
                                  const std::string& tool_use_id, const std::string& tool_name,
                                  const nlohmann::json& input);

// Ends a permission server still running (from a signal handler).
void stop_permission_server_now();

}  // namespace orvik::demo_agent
