#pragma once
// The permission MCP server. The agent CLI starts it (the operator's
// executable with PERMISSION_MCP_FLAG) and calls its one tool,
// request_permission, before it uses a tool outside its allow-list; each call
// goes to the operator's relay (permission_relay.h). Standard output belongs
// to the protocol: logs go to standard error.
#include <string_view>

namespace orvik::agent {

inline constexpr std::string_view PERMISSION_MCP_FLAG = "--permission-mcp";
inline constexpr std::string_view SERVER_NAME = "orvik";
inline constexpr std::string_view TOOL_NAME = "request_permission";

// Serves MCP (newline-delimited JSON-RPC 2.0) on standard input and output
// until standard input ends; calls are answered concurrently. Returns the
// process exit code. The operator's main calls it for PERMISSION_MCP_FLAG.
int run_permission_mcp_server();

}  // namespace orvik::agent
