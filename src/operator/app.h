#pragma once
// The operator's HTTP application: the API routes under /api, the built front
// end at /, a fresh AppState, and the start-up sequence that fills the state
// before the first connection is accepted. Also the helpers every endpoint
// shares: the configuration guard, project-folder resolution and the one
// mapping of domain errors to answers.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/response.h"
#include "http/router.h"
#include "operator/app_state.h"
#include "shell/loopback_port.h"

namespace boost::asio {
class io_context;
}

namespace orvik::operator_app {

class DemoMode;

inline constexpr std::string_view APP_TITLE = "Orvik-Workflow";
inline constexpr std::string_view API_PREFIX = "/api";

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

// 409 "Onboarding not complete" without a configuration.
const setup::OnboardingConfig& require_config(const AppState& state);
// 404 "No playbook installed under ~/.claude/skills/" without a start-up
// playbook.
const workflow::Playbook& require_playbook(const AppState& state);

// What a request about one project resolves once and passes down.
struct ProjectContext {
  setup::OnboardingConfig config;
  std::string slug;
  std::filesystem::path folder;  // as project_dir gives it
};

// The configuration guard and project_dir's checks, each once.
ProjectContext resolve_project(const AppState& state, std::string_view slug);

// `<vault_root>/projects/<slug>` (the projects root resolved, the slug not),
// after these checks in order: a configuration (409); a safe slug (400
// "Invalid project slug: '<slug>'", before the disk is looked at); the
// folder, links resolved, inside the projects root (400); a regular index.md
// in it (404 "Project '<slug>' not found").
std::filesystem::path project_dir(const AppState& state, std::string_view slug);

// The one place where domain errors become answers: not found and lookup 404,
// already exists 409, invalid input 400 (a project's unloadable workflow
// reference 409, naming the project), validation 422, a file that is not text
// 415, a closed project 409, a blocked gate 409 with its own JSON object,
// a draft with nothing to publish 404, a pinned version 409 with {message,
// pinned_projects}, a failed launch or Word export 502 (a launch target
// refused included);
// nullopt for others.
std::optional<http::Response> translate_domain_error(std::exception_ptr error);

}  // namespace orvik::operator_app
