#pragma once
// The builder's HTTP application: the setup and workflow routes under /api,
// the built front end at /, cross-origin permission for the development front
// end on port 5174 only, and the one mapping of domain errors to answers. It
// keeps nothing between requests: each request reads the settings and the
// vault afresh.
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/response.h"
#include "http/router.h"
#include "shell/loopback_port.h"

namespace boost::asio {
class io_context;
}

namespace orvik::builder {

inline constexpr std::string_view APP_TITLE = "Orvik Workflow Builder";
inline constexpr std::string_view API_PREFIX = "/api";
// The only cross-origin callers: the front end's development server.
inline constexpr const char* DEV_FRONTEND_ORIGINS[] = {"http://localhost:5174",
                                                        "http://127.0.0.1:5174"};

struct AppOptions {
  // The configuration file; none: ~/.config/workflow-builder/config.json.
  std::optional<std::filesystem::path> config_file;
  // Where installed playbook skills are looked for; none: ~/.claude/skills.
  std::optional<std::filesystem::path> skills_root;
  // Development mode: the front end's address, whose pages may change things.
  std::optional<std::string> development_frontend_url;
  // What every API request but the health check must carry; empty: a fresh one.
  std::string access_token;
};

// The cookie that carries the launch token for the page.
inline constexpr std::string_view ACCESS_COOKIE = "orvik_builder_token";

class App {
 public:
  App(const std::optional<std::filesystem::path>& frontend_dist, AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  http::Router& router() { return router_; }
  const std::string& access_token() const { return options_.access_token; }

  // On the calling thread, which becomes the server thread: listens on
  // `socket` (owned from here on) and serves until stop(). `on_listening`
  // runs on the loop once connections are accepted.
  void serve(shell::BoundSocket socket, std::function<void()> on_listening = {});
  // From any thread, also before serve().
  void stop();

 private:
  AppOptions options_;
  http::Router router_;
  std::unique_ptr<boost::asio::io_context> loop_;
};

// The application for `frontend_dist` (served at / when it is a directory;
// otherwise only /api answers).
std::unique_ptr<App> create_app(const std::optional<std::filesystem::path>& frontend_dist,
                                AppOptions options = {});

// Domain errors as answers: no settings 500 "Builder not configured: ...",
// not found 404, already exists 409, a pinned version 409 with {message,
// pinned_projects}, a draft with nothing to publish 404, a workflow record
// that breaks a field rule 422 (one entry per rule), invalid input 400;
// nullopt for others.
std::optional<http::Response> translate_domain_error(std::exception_ptr error);

}  // namespace orvik::builder
