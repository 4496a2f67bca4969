#include "operator/shell.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "agent/permission_mcp.h"
#include "agent/permission_relay.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/quoting.h"
#include "desktop/window.h"
#include "operator/app.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds POLL_INTERVAL{50};
constexpr std::chrono::milliseconds CONNECT_TIMEOUT{500};
constexpr const char* FRONTEND_URL_ENV = "WORKFLOW_OPERATOR_FRONTEND_URL";
constexpr const char* API_PORT_ENV = "WORKFLOW_OPERATOR_API_PORT";
constexpr const char* FRONTEND_DIST_ENV = "WORKFLOW_OPERATOR_FRONTEND_DIST";
constexpr const char* HEADLESS_ENV = "WORKFLOW_OPERATOR_HEADLESS";
constexpr const char* LOG_LEVEL_ENV = "WORKFLOW_OPERATOR_LOG_LEVEL";

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool is_headless() {
  return non_empty_env(HEADLESS_ENV) != nullptr ||
         (non_empty_env("DISPLAY") == nullptr && non_empty_env("WAYLAND_DISPLAY") == nullptr);
}

// debug, info, warning or error; anything else leaves the default (info).
void apply_log_level() {
  const char* level = non_empty_env(LOG_LEVEL_ENV);
  if (level == nullptr) return;
  const std::string name(level);
  if (name == "debug") spdlog::set_level(spdlog::level::debug);
  if (name == "info") spdlog::set_level(spdlog::level::info);
  if (name == "warning") spdlog::set_level(spdlog::level::warn);
  if (name == "error") spdlog::set_level(spdlog::level::err);
}

fs::path executable_path() {
  return fs::read_symlink("/proc/self/exe");
}

// One connection attempt with its own time-out.
bool accepts_connections(std::uint16_t port) {
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (handle < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected =
      ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd watch{handle, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    connected = ::poll(&watch, 1, static_cast<int>(CONNECT_TIMEOUT.count())) == 1 &&
                ::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  ::close(handle);
  return connected;
}

// The HTTP server on its own thread, named "orvik-api".
class ServerThread {
 public:
  ServerThread(App& app, BoundSocket socket) : port_(socket.port) {
    thread_ = std::thread([this, &app, socket] {
      ::pthread_setname_np(::pthread_self(), "orvik-api");
      try {
        app.serve(socket, [this] { notify([this] { listening_ = true; }); });
      } catch (...) {
        notify([this] { failure_ = std::current_exception(); });
      }
      notify([this] { finished_ = true; });
    });
  }

  ~ServerThread() {
    if (thread_.joinable()) thread_.join();
  }

  // Returns once a connection to the port succeeds. The server listens only
  // after its start-up sequence, so the time-out covers that sequence; a
  // sequence that fails ends the wait at once with its reason.
  void wait_until_accepting(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (accepts_connections(port_)) return;
      std::unique_lock lock(mutex_);
      if (finished_) throw core::Error(not_started() + ": " + failure_text());
      // The pause between attempts ends early when the server starts listening.
      const bool was_listening = listening_;
      changed_.wait_for(lock, POLL_INTERVAL,
                        [&] { return finished_ || listening_ != was_listening; });
    }
    const double seconds = std::chrono::duration<double>(timeout).count();
    throw core::Error(not_started() + " within " + core::format_float(seconds) + " s");
  }

  bool finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  std::string not_started() const {
    return "The HTTP server did not start on 127.0.0.1:" + std::to_string(port_);
  }

  template <class Change>
  void notify(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  // Called with the mutex held.
  std::string failure_text() const {
    try {
      if (failure_) std::rethrow_exception(failure_);
    } catch (const std::exception& error) {
      return error.what();
    } catch (...) {
    }
    return "it stopped";
  }

  std::uint16_t port_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool listening_ = false;
  bool finished_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

int termination_pipe[2] = {-1, -1};

extern "C" void note_termination_signal(int signal) {
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const auto written = ::write(termination_pipe[1], &number, 1);
}

// Handlers rather than a blocked signal mask: a mask would be inherited by
// every agent child, which then could not be stopped with SIGTERM.
void catch_termination_signals() {
  if (::pipe2(termination_pipe, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
  }
  struct sigaction action {};
  action.sa_handler = note_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void wait_for_termination_signal() {
  unsigned char number = 0;
  while (::read(termination_pipe[0], &number, 1) < 0 && errno == EINTR) {
  }
}

// The server thread cannot be joined while it serves, and the process must not
// run static destructors under it.
[[noreturn]] void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

int run_application() {
  apply_log_level();
  const char* frontend_url = non_empty_env(FRONTEND_URL_ENV);
  const bool development = frontend_url != nullptr;
  // Bound once and kept for the server: no other process can take the port
  // between choosing and serving it.
  const BoundSocket socket =
      bind_loopback_socket(development ? parse_dev_port(std::getenv(API_PORT_ENV)) : 0);
  const std::string api_url = "http://127.0.0.1:" + std::to_string(socket.port);
  // Before anything can start a child: every agent run inherits it.
  ::setenv(std::string(agent::RELAY_ENV_VAR).c_str(), api_url.c_str(), 1);

  const fs::path executable_folder = executable_path().parent_path();
  AppOptions app_options;
  if (development) app_options.development_frontend_url = frontend_url;
  auto app = create_app(resolve_frontend_dist(std::getenv(FRONTEND_DIST_ENV), executable_folder),
                        std::move(app_options));
  const bool headless = is_headless();
  if (headless) catch_termination_signals();

  ServerThread server(*app, socket);
  try {
    server.wait_until_accepting(SERVER_START_TIMEOUT);
  } catch (const std::exception& error) {
    std::cerr << "Orvik-Workflow could not start: " << error.what() << std::endl;
    if (server.finished()) return EXIT_FAILURE;
    end_process(EXIT_FAILURE);
  }

  if (headless) {
    std::cout << "Orvik-Workflow serving on " << api_url << "/" << std::endl;
    wait_for_termination_signal();
    app->stop();
    return EXIT_SUCCESS;
  }

  const desktop::WindowSpec window{development ? std::string(frontend_url) : api_url + "/",
                                   std::string(APP_TITLE), WINDOW_WIDTH, WINDOW_HEIGHT};
  try {
    desktop::run_window(executable_folder / desktop::WINDOW_MODULE_FILE, window);
  } catch (const std::exception& error) {
    std::cerr << "Orvik-Workflow: " << error.what() << std::endl;
    end_process(EXIT_FAILURE);
  }
  // Closing the window ends the process, whatever the server is doing.
  end_process(EXIT_SUCCESS);
}

}  // namespace

bool wants_permission_server(int argc, const char* const* argv) {
  for (int index = 1; index < argc; ++index) {
    if (argv[index] == agent::PERMISSION_MCP_FLAG) return true;
  }
  return false;
}

std::optional<fs::path> resolve_frontend_dist(const char* configured_folder,
                                              const fs::path& executable_folder) {
  std::error_code ignored;
  if (configured_folder != nullptr && *configured_folder != '\0') {
    if (fs::is_directory(configured_folder, ignored)) return fs::path(configured_folder);
    return std::nullopt;
  }
  if (const fs::path shipped = executable_folder / "frontend_dist";
      fs::is_directory(shipped, ignored)) {
    return shipped;
  }
  // A development checkout: the executable sits somewhere in its build tree.
  for (fs::path folder = executable_folder; folder.has_relative_path();
       folder = folder.parent_path()) {
    if (const fs::path built = folder / "web" / "operator" / "dist";
        fs::is_directory(built, ignored)) {
      return built;
    }
  }
  return std::nullopt;
}

std::uint16_t parse_dev_port(const char* text) {
  if (text == nullptr) return DEFAULT_DEV_PORT;
  std::string_view digits(text);
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.front())))
    digits.remove_prefix(1);
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.back())))
    digits.remove_suffix(1);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      port > 65535) {
    throw core::InvalidInputError(std::string(API_PORT_ENV) +
                                  " must be a whole number from 0 to 65535, not " +
                                  core::quote_value(text));
  }
  return static_cast<std::uint16_t>(port);
}

int run_desktop_app() {
  try {
    return run_application();
  } catch (const std::exception& error) {
    std::cerr << "Orvik-Workflow could not start: " << error.what() << std::endl;
    return EXIT_FAILURE;
  }
}

}  // namespace orvik::operator_app
