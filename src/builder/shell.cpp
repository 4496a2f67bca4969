/*
 * Connects the builder to the common desktop shell. run_desktop_app hands run_app_shell the
 * settings and a start function, which turns the launch details into an App and returns callbacks
 * to serve and stop it. The folder names and the port variable are constants because the settings
 * and the two public helpers must agree on them.
 */
#include "builder/shell.h"

#include <memory>
#include <string>

#include "builder/app.h"
#include "shell/app_shell.h"

namespace fs = std::filesystem;

namespace orvik::builder {

namespace {

constexpr const char* API_PORT_ENV = "WORKFLOW_BUILDER_API_PORT";
constexpr const char* SHIPPED_FRONTEND = "builder_frontend_dist";
constexpr const char* INSTALLED_FRONTEND = "builder-web";
const fs::path CHECKOUT_FRONTEND = fs::path("web") / "builder" / "dist";

// The members ending in _env hold names of environment variables, not their values; nothing is
// read from the environment here.
shell::ShellSettings builder_shell_settings() {
  shell::ShellSettings settings;
  settings.title = std::string(APP_TITLE);
  settings.frontend_url_env = "WORKFLOW_BUILDER_FRONTEND_URL";
  settings.api_port_env = API_PORT_ENV;
  settings.default_dev_port = DEFAULT_DEV_PORT;
  settings.frontend_dist_env = "WORKFLOW_BUILDER_FRONTEND_DIST";
  settings.headless_env = "WORKFLOW_BUILDER_HEADLESS";
  settings.log_level_env = "WORKFLOW_BUILDER_LOG_LEVEL";
  // Linux keeps "workflow-builde" of it.
  settings.server_thread_name = "workflow-builder-api";
  settings.access_token_env = "WORKFLOW_BUILDER_API_TOKEN";
  settings.shipped_frontend_folder = SHIPPED_FRONTEND;
  settings.installed_frontend_folder = INSTALLED_FRONTEND;
  settings.checkout_frontend_folder = CHECKOUT_FRONTEND;
  settings.pickers = desktop::Pickers::none;
  return settings;
}

shell::ServedApp start_builder(const shell::Launch& launch) {
  AppOptions options;
  options.development_frontend_url = launch.development_frontend_url;
  // An empty token is allowed: the App then makes its own.
  options.access_token = launch.access_token;
  // Held by shared_ptr because both callbacks need the App and std::function requires copyable
  // callables. The App lives until the last copy of either callback is gone.
  std::shared_ptr<App> app = create_app(launch.frontend_dist, std::move(options));
  return shell::ServedApp{
      [app](shell::BoundSocket socket, std::function<void()> on_listening) {
        // Blocks the calling thread until the other callback stops the loop, so that one has to be
        // called from a different thread or from a handler on the loop.
        app->serve(socket, std::move(on_listening));
      },
      [app] { app->stop(); }};
}

}  // namespace

// Passes the same three folder names as the settings, so a direct call searches the places the
// shell is told about.
std::optional<fs::path> resolve_frontend_dist(const char* configured_folder,
                                              const fs::path& executable_folder) {
  return shell::resolve_frontend_dist(configured_folder, executable_folder, SHIPPED_FRONTEND,
                                      INSTALLED_FRONTEND, CHECKOUT_FRONTEND);
}

std::uint16_t parse_dev_port(const char* text) {
  return shell::parse_dev_port(text, DEFAULT_DEV_PORT, API_PORT_ENV);
}

int run_desktop_app() {
  return shell::run_app_shell(builder_shell_settings(), start_builder);
}

}  // namespace orvik::builder
