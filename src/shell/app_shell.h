#pragma once
// The application mode of a process entry, shared by both applications: the
// loopback port (a free one, or the fixed development port), the HTTP server
// on a named background thread, the wait until it accepts connections (which
// covers the application's start-up sequence), then either the window on the
// server's root or the development front end, with the launch token in its
// address, or, headless, serving until SIGINT or SIGTERM. Each application states what it differs in (ShellSettings)
// and how it is built and served (AppFactory).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/window.h"
#include "shell/loopback_port.h"

namespace orvik::shell {

inline constexpr int WINDOW_WIDTH = 1480;
inline constexpr int WINDOW_HEIGHT = 940;
// The start-up sequence must finish within this time.
inline constexpr std::chrono::milliseconds SERVER_START_TIMEOUT{5000};

struct ShellSettings {
  // The window's title and the name in the shell's messages.
  std::string title;
  // Development mode when set and not empty: the window opens that address.
  std::string frontend_url_env;
  // Development mode's fixed API port, and its default.
  std::string api_port_env;
  std::uint16_t default_dev_port = 0;
  // The front-end folder, overriding every other place.
  std::string frontend_dist_env;
  // No window when set and not empty (nor without a display).
  std::string headless_env;
  // debug, info, warning or error.
  std::string log_level_env;
  // Linux keeps the first 15 characters of a thread's name.
  std::string server_thread_name;
  // The built front end shipped beside the executable.
  std::string shipped_frontend_folder;
  // The built front end's folder in an installed prefix's data folder.
  std::string installed_frontend_folder;
  // The front end's build output relative to a checkout's root.
  std::filesystem::path checkout_frontend_folder;
  desktop::Pickers pickers = desktop::Pickers::offered;
  // A fixed launch token when set and not empty (scripts, tests); otherwise a
  // fresh one. Removed from the process's environment either way.
  std::string access_token_env;
};

// What the shell knows when it builds the application.
struct Launch {
  std::uint16_t port = 0;
  std::string api_url;  // "http://127.0.0.1:<port>", no trailing slash
  std::optional<std::string> development_frontend_url;
  std::optional<std::filesystem::path> frontend_dist;
  // What every API request must carry; the page gets it by its address.
  std::string access_token;
};

// The application as the shell runs it.
struct ServedApp {
  // On the calling thread, which becomes the server thread: the start-up
  // sequence, then listening on the socket (owned from then on) until stop();
  // `on_listening` runs once connections are accepted. Throws when start-up
  // fails, after which the port never accepted a connection.
  std::function<void(BoundSocket socket, std::function<void()> on_listening)> serve;
  // From any thread.
  std::function<void()> stop;
};

using AppFactory = std::function<ServedApp(const Launch& launch)>;

// The folder of the built front end, first match: `configured_folder` when
// non-empty (that folder if it is a directory, else none, nothing else
// tried); `shipped_folder` beside the executable; `installed_folder` in the
// installed prefix's data folder; `checkout_folder` under a folder above the
// executable's (a development checkout's build tree).
std::optional<std::filesystem::path> resolve_frontend_dist(
    const char* configured_folder, const std::filesystem::path& executable_folder,
    std::string_view shipped_folder, std::string_view installed_folder,
    const std::filesystem::path& checkout_folder);

// The whole number in `text` (white space around it allowed), or
// `default_port` when it is absent. Throws core::InvalidInputError naming
// `variable` otherwise.
std::uint16_t parse_dev_port(const char* text, std::uint16_t default_port, std::string_view variable);

// `address` with the launch token as its `token` query member, before any
// fragment: "http://localhost:5173" gives "http://localhost:5173/?token=<t>".
std::string address_with_token(std::string_view address, std::string_view token);

// The fixed token from `variable` when set and not empty, else a fresh one;
// the variable is removed from the environment, so that no child inherits it.
// Call before any other thread starts.
std::string take_access_token(const std::string& variable);

// The folder of the running executable.
std::filesystem::path executable_folder();

// The application mode; returns the process exit status, or ends the process
// itself when the window closes (the server thread is left running). Start-up
// failures are reported on standard error as "<title> could not start: ...".
int run_app_shell(const ShellSettings& settings, const AppFactory& create_app);

}  // namespace orvik::shell
