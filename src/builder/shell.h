#pragma once
// The builder's process entry: it reads no arguments, serves the HTTP
// application on a loopback port from the "workflow-builder-api" thread and
// shows it in a window without pickers, or, headless, serves until SIGINT
// or SIGTERM.
//
// Environment: WORKFLOW_BUILDER_FRONTEND_URL (development: the window opens
// it and the API takes the fixed WORKFLOW_BUILDER_API_PORT, default 8766),
// WORKFLOW_BUILDER_FRONTEND_DIST, WORKFLOW_BUILDER_HEADLESS (no window, as
// also without DISPLAY and WAYLAND_DISPLAY), WORKFLOW_BUILDER_LOG_LEVEL
// (debug, info, warning or error), WORKFLOW_BUILDER_SHARED_FOLDER (read per
// request). Unlike the operator it publishes no API address: it starts no
// children.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvik::builder {

inline constexpr std::uint16_t DEFAULT_DEV_PORT = 8766;

// The folder of the built front end, first match: `configured_folder` when
// non-empty (that folder if it is a directory, else none, nothing else
// tried); `builder_frontend_dist` beside the executable; an installed
// prefix's `share/orvik-workflow/builder-web`; the checkout's
// `web/builder/dist` in a folder above the executable's.
std::optional<std::filesystem::path> resolve_frontend_dist(
    const char* configured_folder, const std::filesystem::path& executable_folder);

// The development API port: the whole number in `text`, or DEFAULT_DEV_PORT
// when it is absent. Throws core::InvalidInputError otherwise.
std::uint16_t parse_dev_port(const char* text);

// The application mode; returns the process exit status, or ends the process
// itself when the window closes.
int run_desktop_app();

}  // namespace orvik::builder
