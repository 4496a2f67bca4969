/*
 * Connects the operator application to the generic desktop shell: it supplies the names of
 * environment variables and folders, recognises command-line flags and starts the server when the
 * shell asks. run_desktop_app prepares the demo if requested, then hands the shell the settings
 * and a callback. That callback receives the launch data, and start_operator answers with two
 * functions that serve and stop one App.
 */
#include "operator/shell.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "agent/permission_mcp.h"
#include "agent/permission_relay.h"
#include "operator/app.h"
#include "operator/demo_mode.h"
#include "setup/onboarding.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

constexpr const char* API_PORT_ENV = "WORKFLOW_OPERATOR_API_PORT";
constexpr const char* SHIPPED_FRONTEND = "frontend_dist";
constexpr const char* INSTALLED_FRONTEND = "operator-web";
const fs::path CHECKOUT_FRONTEND = fs::path("web") / "operator" / "dist";

shell::ShellSettings operator_shell_settings() {
  shell::ShellSettings settings;
  settings.title = std::string(APP_TITLE);
  settings.frontend_url_env = "WORKFLOW_OPERATOR_FRONTEND_URL";
  settings.api_port_env = API_PORT_ENV;
  settings.default_dev_port = DEFAULT_DEV_PORT;
  settings.frontend_dist_env = "WORKFLOW_OPERATOR_FRONTEND_DIST";
  settings.headless_env = "WORKFLOW_OPERATOR_HEADLESS";
  settings.log_level_env = "WORKFLOW_OPERATOR_LOG_LEVEL";
  settings.server_thread_name = "orvik-api";
  settings.access_token_env = std::string(agent::TOKEN_ENV_VAR);
  settings.shipped_frontend_folder = SHIPPED_FRONTEND;
  settings.installed_frontend_folder = INSTALLED_FRONTEND;
  settings.checkout_frontend_folder = CHECKOUT_FRONTEND;
  settings.pickers = desktop::Pickers::offered;
  return settings;
}

// Works on its own copy of the options and completes it with what the launch decides: the
// development front end's URL and the access token.
shell::ServedApp start_operator(const shell::Launch& launch, AppOptions options) {
  // Before anything can start a child: every agent run inherits it.
  ::setenv(std::string(agent::RELAY_ENV_VAR).c_str(), launch.api_url.c_str(), 1);
  options.development_frontend_url = launch.development_frontend_url;
  options.access_token = launch.access_token;
  std::shared_ptr<App> app = create_app(launch.frontend_dist, std::move(options));
  // Both functions share ownership of the app, so it lives as long as either is held, and stopping
  // reaches the same object that serves.
  return shell::ServedApp{
      [app](shell::BoundSocket socket, std::function<void()> on_listening) {
        app->serve(socket, std::move(on_listening));
      },
      [app] { app->stop(); }};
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
  return shell::resolve_frontend_dist(configured_folder, executable_folder, SHIPPED_FRONTEND,
                                      INSTALLED_FRONTEND, CHECKOUT_FRONTEND);
}

std::uint16_t parse_dev_port(const char* text) {
  return shell::parse_dev_port(text, DEFAULT_DEV_PORT, API_PORT_ENV);
}

bool wants_demo(int argc, const char* const* argv) {
  for (int index = 1; index < argc; ++index) {
    // Compares the whole argument: "--demo" matches, "--demo=1" does not.
    if (std::string_view(argv[index]) == DEMO_FLAG) return true;
  }
  return false;
}

int run_desktop_app(StartMode mode) {
  AppOptions options;
  if (mode == StartMode::demo) {
    // Copies of the options share this object, so the demo prepared below is the one the
    // application gets.
    options.demo = std::make_shared<DemoMode>();
    // Covers the preparation alone: its failure ends with a message and EXIT_FAILURE before the
    // shell starts, while an exception from the shell goes on to the caller.
    try {
      const setup::DemoVault demo = prepare_demo_launch(*options.demo);
      options.config_file = demo.config_file;
      options.skills_root = demo.skills_root;
    } catch (const std::exception& error) {
      std::cerr << APP_TITLE << " could not start the demo: " << error.what() << std::endl;
      return EXIT_FAILURE;
    }
    // The demo's knowledge repository is its own, whatever this names.
    ::unsetenv(setup::KNOWLEDGE_REPO_ENV);
  }
  return shell::run_app_shell(operator_shell_settings(), [&options](const shell::Launch& launch) {
    return start_operator(launch, options);
  });
}

}  // namespace orvik::operator_app
