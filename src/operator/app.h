#pragma once
// The operator's HTTP application: the API routes under /api, the built front
// end at /, a fresh AppState, and the start-up sequence that fills the state
// before the first connection is accepted.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/router.h"
#include "operator/api_paths.h"
#include "operator/app_state.h"
#include "operator/error_answers.h"
#include "operator/project_access.h"
#include "shell/loopback_port.h"

namespace boost::asio {
class io_context;
}

namespace orvik::operator_app {

class DemoMode;

struct AppOptions {
  // The configuration file; none: ~/.config/workflow-operator/config.json.
  std::optional<std::filesystem::path> config_file;
  // Development mode: the front end's address, whose pages may change things.
  std::optional<std::string> development_frontend_url;
  // Where installed playbook skills are looked for; none: ~/.claude/skills.
  std::optional<std::filesystem::path> skills_root;
  // What every API request must carry; empty: a fresh one.
  std::string access_token;
  // The demo's place and state; none: the default demo folder, not entered.
  std::shared_ptr<DemoMode> demo;
};

// The cookie that carries the launch token for the page.
inline constexpr std::string_view ACCESS_COOKIE = "orvik_token";

// The port bound once, shared with the builder's shell.
using shell::BoundSocket;
using shell::bind_loopback_socket;

class App {
 public:
  App(const std::optional<std::filesystem::path>& frontend_dist, AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Routes may be added until serve(); route handlers keep the state alive.
  http::Router& router() { return router_; }
  const std::shared_ptr<AppState>& state() const { return state_; }
  const std::string& access_token() const { return state_->access_token(); }

  // On the calling thread, which becomes the server thread: runs the start-up
  // sequence on the loop, then listens on `socket` (owned from here on) and
  // serves until stop(). `on_listening` runs on the loop once connections are
  // accepted. Rethrows a failure of the start-up sequence, after which the
  // port never accepted a connection.
  void serve(BoundSocket socket, std::function<void()> on_listening = {});
  // From any thread, also before serve().
  void stop();

 private:
  std::shared_ptr<AppState> state_;
  AppOptions options_;
  http::Router router_;
  std::unique_ptr<boost::asio::io_context> loop_;
};

// The application for `frontend_dist` (served at / when it is a directory;
// otherwise only /api answers).
std::unique_ptr<App> create_app(const std::optional<std::filesystem::path>& frontend_dist,
                                AppOptions options = {});

}  // namespace orvik::operator_app
