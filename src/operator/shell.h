#pragma once
// The operator's process entry: one executable, two modes. With
// --permission-mcp among its arguments it is the agent's permission server
// and nothing else; otherwise it serves the HTTP application on a loopback
// port from the "orvik-api" thread and shows it in a window, or, headless,
// serves until SIGINT or SIGTERM.
//
// Environment: WORKFLOW_OPERATOR_FRONTEND_URL (development: the window opens
// it and the API takes the fixed WORKFLOW_OPERATOR_API_PORT, default 8765),
// WORKFLOW_OPERATOR_FRONTEND_DIST, WORKFLOW_OPERATOR_HEADLESS (no window, as
// also without DISPLAY and WAYLAND_DISPLAY), WORKFLOW_OPERATOR_LOG_LEVEL
// (debug, info, warning or error). Written: WORKFLOW_OPERATOR_API_URL, which
// every child inherits.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/app_shell.h"

namespace orvik::operator_app {

inline constexpr std::uint16_t DEFAULT_DEV_PORT = 8765;
inline constexpr int WINDOW_WIDTH = shell::WINDOW_WIDTH;
inline constexpr int WINDOW_HEIGHT = shell::WINDOW_HEIGHT;
// The start-up sequence must finish within this time.
inline constexpr std::chrono::milliseconds SERVER_START_TIMEOUT = shell::SERVER_START_TIMEOUT;

// True when an argument after the program name is --permission-mcp.
bool wants_permission_server(int argc, const char* const* argv);

// The folder of the built front end, first match: `configured_folder` when
// non-empty (that folder if it is a directory, else none, nothing else
// tried); `frontend_dist` beside the executable; an installed prefix's
// `share/orvik-workflow/operator-web`; the checkout's `web/operator/dist` in
// a folder above the executable's.
std::optional<std::filesystem::path> resolve_frontend_dist(
    const char* configured_folder, const std::filesystem::path& executable_folder);

// The development API port: the whole number in `text`, or DEFAULT_DEV_PORT
// when it is absent. Throws core::InvalidInputError otherwise.
std::uint16_t parse_dev_port(const char* text);

// Started with --demo: the demo's vault, configuration and agent
// (operator/demo_mode.h) instead of the user's.
inline constexpr std::string_view DEMO_FLAG = "--demo";
enum class StartMode { normal, demo };

// True when an argument after the program name is --demo.
bool wants_demo(int argc, const char* const* argv);

// The application mode; returns the process exit status, or ends the process
// itself when the window closes (the server thread is left running).
int run_desktop_app(StartMode mode = StartMode::normal);

}  // namespace orvik::operator_app
