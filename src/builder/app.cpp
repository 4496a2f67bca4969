/*
 * Assembles the builder's HTTP application and runs it on a single io_context. The constructor
 * settles the access token, then mounts the API routes and, if its folder exists, the front end.
 * serve() builds a server around that router and blocks in the loop until stop() ends it. The
 * server gets translate_domain_error as its error translator, which looks exceptions up in a table
 * built once. Options, router and loop belong to the App, while the server lives only as long as
 * the serve() call.
 */
#include "builder/app.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <utility>

#include "builder/config.h"
#include "builder/setup_routes.h"
#include "builder/workflow_routes.h"
#include "core/errors.h"
#include "http/body_schema.h"
#include "http/error_table.h"
#include "http/server.h"
#include "workflow/playbook_ingest.h"
#include "workflow/playbook_loader.h"
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;

namespace orvik::builder {

namespace {

using core::Json;
using http::Request;
using http::Response;

boost::asio::awaitable<Response> health(Request&) {
  co_return Response::json(Json{{"status", "ok"}});
}

http::Router api_routes(const AppOptions& options) {
  // The two paths are fixed here once and shared read-only by both route groups. What may change
  // between requests is the content behind them, not the paths.
  auto paths = std::make_shared<const BuilderPaths>(
      BuilderPaths{options.config_file.value_or(default_config_path()),
                   options.skills_root.value_or(workflow::default_skills_root())});
  http::Router routes;
  routes.get("/health", health);
  routes.include("", setup_routes(paths));
  routes.include("", workflow_routes(paths));
  return routes;
}

}  // namespace

App::App(const std::optional<fs::path>& frontend_dist, AppOptions options)
    : options_(std::move(options)), loop_(std::make_unique<boost::asio::io_context>(1)) {
  // A caller that passed an empty token has to read the fresh one back through access_token(),
  // since serve() gives that same value to the server.
  if (options_.access_token.empty()) options_.access_token = http::make_access_token();
  router_.include(API_PREFIX, api_routes(options_));
  // Static files are tried after every route, so /api paths win.
  std::error_code ignored;
  // With the error_code overload, a folder that cannot be examined counts as absent instead of
  // throwing out of the constructor.
  if (frontend_dist && fs::is_directory(*frontend_dist, ignored)) router_.mount_static("/", *frontend_dist);
}

App::~App() = default;

void App::serve(shell::BoundSocket socket, std::function<void()> on_listening) {
  http::ServerOptions server_options;
  server_options.translate_error = translate_domain_error;
  server_options.cors_origins.assign(std::begin(DEV_FRONTEND_ORIGINS), std::end(DEV_FRONTEND_ORIGINS));
  if (options_.development_frontend_url) server_options.trusted_origins = {*options_.development_frontend_url};
  // The health check answers anyone: it tells only that the builder runs.
  server_options.access = {options_.access_token, std::string(ACCESS_COOKIE),
                           {{http::Method::Get, std::string(API_PREFIX) + "/health"}}};
  // The server is given this App's loop and router, so the App must outlive the serve() call.
  http::Server server(*loop_, router_, std::move(server_options));
  server.listen_on(socket.native_handle);
  server.start();
  // Posted instead of called, so it runs inside run(), after start() has returned. An empty
  // function is skipped because invoking it would throw std::bad_function_call.
  if (on_listening) boost::asio::post(*loop_, std::move(on_listening));
  loop_->run();
}

void App::stop() {
  // run() returns without working off the handlers still queued. The loop stays stopped because
  // nothing restarts it: a stop() before serve() makes run() return at once, and a stopped App
  // cannot serve again.
  loop_->stop();
}

std::unique_ptr<App> create_app(const std::optional<fs::path>& frontend_dist, AppOptions options) {
  return std::make_unique<App>(frontend_dist, std::move(options));
}

namespace {

http::ErrorTable make_error_table() {
  http::ErrorTable table = http::common_error_table();
  table.on<workflow::NoVersionsError>(404)
      .on<workflow::VersionInUseError>([](const workflow::VersionInUseError& error) {
        return Response::error(409, error.detail());
      })
      .on<workflow::WorkflowExistsError>([](const workflow::WorkflowExistsError& error) {
        // The last part of the path serves as the id: a path ending in workflows/release gives
        // "release". An error without a path gives null.
        const Json workflow_id =
            error.path().empty() ? Json(nullptr) : Json(error.path().filename().string());
        return Response::error(409, Json{{"message", error.what()}, {"workflow_id", workflow_id}});
      })
      // The author's draft: each broken rule beside the field it names.
      .on<core::ValidationError>([](const core::ValidationError& error) {
        return Response::error(422, http::validation_detail(error, Json::array({"body"})));
      })
      .on<ConfigError>([](const ConfigError& error) {
        return Response::error(500, std::string("Builder not configured: ") + error.what());
      });
  return table;
}

}  // namespace

std::optional<Response> translate_domain_error(std::exception_ptr error) {
  // Built when the first error arrives; the language makes this initialisation safe across
  // threads, and the table is const afterwards.
  static const http::ErrorTable table = make_error_table();
  return table.answer(std::move(error));
}

}  // namespace orvik::builder
