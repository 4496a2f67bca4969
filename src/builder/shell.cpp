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
const fs::path CHECKOUT_FRONTEND = fs::path("web") / "builder" / "dist";

shell::ShellSpec builder_shell() {
  shell::ShellSpec spec;
  spec.title = std::string(APP_TITLE);
  spec.frontend_url_env = "WORKFLOW_BUILDER_FRONTEND_URL";
  spec.api_port_env = API_PORT_ENV;
  spec.default_dev_port = DEFAULT_DEV_PORT;
  spec.frontend_dist_env = "WORKFLOW_BUILDER_FRONTEND_DIST";
  spec.headless_env = "WORKFLOW_BUILDER_HEADLESS";
  spec.log_level_env = "WORKFLOW_BUILDER_LOG_LEVEL";
  // Linux keeps "workflow-builde" of it.
  spec.server_thread_name = "workflow-builder-api";
  spec.shipped_frontend_folder = SHIPPED_FRONTEND;
  spec.checkout_frontend_folder = CHECKOUT_FRONTEND;
  spec.pickers = desktop::Pickers::none;
  return spec;
}

shell::ServedApp start_builder(const shell::Launch& launch) {
  AppOptions options;
  options.development_frontend_url = launch.development_frontend_url;
  std::shared_ptr<App> app = create_app(launch.frontend_dist, std::move(options));
  return shell::ServedApp{
      [app](shell::BoundSocket socket, std::function<void()> on_listening) {
        app->serve(socket, std::move(on_listening));
      },
      [app] { app->stop(); }};
}

}  // namespace

std::optional<fs::path> resolve_frontend_dist(const char* configured_folder,
                                              const fs::path& executable_folder) {
  return shell::resolve_frontend_dist(configured_folder, executable_folder, SHIPPED_FRONTEND,
                                      CHECKOUT_FRONTEND);
}

std::uint16_t parse_dev_port(const char* text) {
  return shell::parse_dev_port(text, DEFAULT_DEV_PORT, API_PORT_ENV);
}

int run_desktop_app() {
  return shell::run_app_shell(builder_shell(), start_builder);
}

}  // namespace orvik::builder
