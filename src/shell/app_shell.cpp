#include "shell/app_shell.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/logging.h"
#include "core/quoting.h"
#include "shell/install_paths.h"
#include "core/secret_hex.h"

namespace fs = std::filesystem;

namespace orvik::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds POLL_INTERVAL{50};
constexpr std::chrono::milliseconds CONNECT_TIMEOUT{500};
// Linux refuses a longer thread name.
constexpr std::size_t THREAD_NAME_LIMIT = 15;

const char* non_empty_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool is_headless(const ShellSettings& settings) {
  return non_empty_env(settings.headless_env) != nullptr ||
         (non_empty_env("DISPLAY") == nullptr && non_empty_env("WAYLAND_DISPLAY") == nullptr);
}

// debug, info, warning or error; anything else leaves the default (info).
void apply_log_level(const ShellSettings& settings) {
  const char* level = non_empty_env(settings.log_level_env);
  if (level == nullptr) return;
  const std::string name(level);
  if (name == "debug") spdlog::set_level(spdlog::level::debug);
  if (name == "info") spdlog::set_level(spdlog::level::info);
  if (name == "warning") spdlog::set_level(spdlog::level::warn);
  if (name == "error") spdlog::set_level(spdlog::level::err);
}

// The HTTP server on its own named thread.
class ServerThread {
 public:
  ServerThread(const ServedApp& app, BoundSocket socket, std::string name) : port_(socket.port) {
    name.resize(std::min(name.size(), THREAD_NAME_LIMIT));
    thread_ = std::thread([this, &app, socket, name] {
      ::pthread_setname_np(::pthread_self(), name.c_str());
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
      if (accepts_connections(port_, CONNECT_TIMEOUT)) return;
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
// every child, which then could not be stopped with SIGTERM.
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

int run_application(const ShellSettings& settings, const AppFactory& create_app) {
  apply_log_level(settings);
  const char* frontend_url = non_empty_env(settings.frontend_url_env);
  const bool development = frontend_url != nullptr;
  const BoundSocket socket = bind_loopback_socket(
      development ? parse_dev_port(std::getenv(settings.api_port_env.c_str()), settings.default_dev_port,
                                   settings.api_port_env)
                  : 0);
  Launch launch;
  launch.access_token = take_access_token(settings.access_token_env);
  launch.port = socket.port;
  launch.api_url = "http://127.0.0.1:" + std::to_string(socket.port);
  if (development) launch.development_frontend_url = frontend_url;
  const fs::path program_folder = executable_folder();
  launch.frontend_dist =
      resolve_frontend_dist(std::getenv(settings.frontend_dist_env.c_str()), program_folder,
                            settings.shipped_frontend_folder, settings.installed_frontend_folder,
                            settings.checkout_frontend_folder);
  const ServedApp app = create_app(launch);
  const bool headless = is_headless(settings);
  if (headless) catch_termination_signals();

  ServerThread server(app, socket, settings.server_thread_name);
  // The toolkit loads and the web view is made while the server runs its
  // start-up sequence; nothing shows before the port accepts connections.
  std::optional<desktop::PreparedWindow> window;
  std::string window_failure;
  if (!headless) {
    try {
      window.emplace(
          window_module_file(program_folder),
          desktop::WindowSpec{"", settings.title, WINDOW_WIDTH, WINDOW_HEIGHT, settings.pickers});
    } catch (const std::exception& error) {
      window_failure = error.what();
    }
  }
  try {
    server.wait_until_accepting(SERVER_START_TIMEOUT);
  } catch (const std::exception& error) {
    std::cerr << settings.title << " could not start: " << error.what() << std::endl;
    // A built window's toolkit is not to run its exit handlers either.
    if (server.finished() && !window) return EXIT_FAILURE;
    end_process(EXIT_FAILURE);
  }

  if (headless) {
    // The one place the token is shown: a browser can be pointed here.
    std::cout << settings.title << " serving on " << address_with_token(launch.api_url, launch.access_token)
              << std::endl;
    wait_for_termination_signal();
    app.stop();
    return EXIT_SUCCESS;
  }

  if (!window) {
    std::cerr << settings.title << ": " << window_failure << std::endl;
    end_process(EXIT_FAILURE);
  }
  window->show(address_with_token(development ? std::string_view(frontend_url) : launch.api_url,
                                  launch.access_token));
  // Closing the window ends the process, whatever the server is doing.
  end_process(EXIT_SUCCESS);
}

}  // namespace

std::optional<fs::path> resolve_frontend_dist(const char* configured_folder,
                                              const fs::path& executable_folder,
                                              std::string_view shipped_folder,
                                              std::string_view installed_folder,
                                              const fs::path& checkout_folder) {
  std::error_code ignored;
  if (configured_folder != nullptr && *configured_folder != '\0') {
    if (fs::is_directory(configured_folder, ignored)) return fs::path(configured_folder);
    return std::nullopt;
  }
  if (const fs::path shipped = executable_folder / shipped_folder; fs::is_directory(shipped, ignored)) {
    return shipped;
  }
  if (const fs::path installed = installed_data_folder(executable_folder) / installed_folder;
      !installed_folder.empty() && fs::is_directory(installed, ignored)) {
    return installed;
  }
  // A development checkout: the executable sits somewhere in its build tree.
  for (fs::path folder = executable_folder; folder.has_relative_path();
       folder = folder.parent_path()) {
    if (const fs::path built = folder / checkout_folder; fs::is_directory(built, ignored)) {
      return built;
    }
  }
  return std::nullopt;
}

std::uint16_t parse_dev_port(const char* text, std::uint16_t default_port, std::string_view variable) {
  if (text == nullptr) return default_port;
  std::string_view digits(text);
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.front())))
    digits.remove_prefix(1);
  while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.back())))
    digits.remove_suffix(1);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      port > 65535) {
    throw core::InvalidInputError(std::string(variable) + " must be a whole number from 0 to 65535, not " +
                                  core::quote_value(text));
  }
  return static_cast<std::uint16_t>(port);
}

std::string address_with_token(std::string_view address, std::string_view token) {
  const auto fragment_at = address.find('#');
  std::string base(address.substr(0, fragment_at));
  const std::string_view fragment =
      fragment_at == std::string_view::npos ? std::string_view() : address.substr(fragment_at);
  const auto scheme_end = base.find("://");
  const auto authority_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  if (base.find_first_of("/?", authority_start) == std::string::npos) base += '/';
  if (base.find('?') == std::string::npos) {
    base += '?';
  } else if (base.back() != '?' && base.back() != '&') {
    base += '&';
  }
  return base + "token=" + std::string(token) + std::string(fragment);
}

std::string take_access_token(const std::string& variable) {
  const char* fixed = variable.empty() ? nullptr : non_empty_env(variable);
  std::string token = fixed != nullptr ? std::string(fixed) : core::secret_hex(32);
  if (!variable.empty()) ::unsetenv(variable.c_str());
  // It goes into an address, a cookie and a header as it is.
  const bool plain = std::all_of(token.begin(), token.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~';
  });
  if (!plain) {
    throw core::InvalidInputError(variable + " may hold only letters, digits, '-', '_', '.' and '~'");
  }
  return token;
}

fs::path executable_folder() {
  return fs::read_symlink("/proc/self/exe").parent_path();
}

int run_app_shell(const ShellSettings& settings, const AppFactory& create_app) {
  // One heap for every thread. With an arena per thread, each large answer
  // (a listing of thousands of projects, built on a reading thread) left its
  // pages in whichever arena built it, out of reach of the trim after it: the
  // resident size climbed by the answer's size with each of the first listings
  // (10 MiB to 84 MiB after five). The few threads here barely contend.
  ::mallopt(M_ARENA_MAX, 1);
  try {
    return run_application(settings, create_app);
  } catch (const std::exception& error) {
    std::cerr << settings.title << " could not start: " << error.what() << std::endl;
    return EXIT_FAILURE;
  }
}

}  // namespace orvik::shell
