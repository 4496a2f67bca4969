#include "operator/app.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

#include "agent/permission_relay.h"
#include "core/logging.h"
#include "http/server.h"
#include "operator/comment_routes.h"
#include "operator/demo_routes.h"
#include "operator/desktop_routes.h"
#include "operator/override_routes.h"
#include "operator/permission_routes.h"
#include "operator/project_routes.h"
#include "operator/route_names.h"
#include "operator/run_control_routes.h"
#include "operator/run_routes.h"
#include "operator/search_routes.h"
#include "operator/setup_flow.h"
#include "operator/setup_routes.h"
#include "operator/vault_routes.h"
#include "operator/workflow_routes.h"
#include "workflow/playbook_loader.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

fs::path skills_root_of(const AppOptions& options) {
  return options.skills_root.value_or(workflow::default_skills_root());
}

// Loads the first installed playbook, once per process: one installed later
// is seen at the next start.
asio::awaitable<void> load_first_playbook(AppState& state, const fs::path& skills_root) {
  auto playbook = workflow::load_playbook_from_skills(skills_root);
  state.set_playbook(playbook ? std::make_shared<const workflow::Playbook>(std::move(*playbook)) : nullptr);
  co_return;
}

// Fills the state before the first connection. A configuration file that
// cannot be read stops here, so the port never accepts a connection.
asio::awaitable<void> lifespan(AppState& state, http::WorkerPool& workers,
                               std::optional<fs::path> config_file, fs::path skills_root) {
  state.set_workers(workers);
  state.set_config_file(config_file.value_or(setup::default_config_path()));
  state.set_config(setup::read_config(state.config_file()));
  locate_knowledge_repo(state);
  // Waits for the agent check: up to 5 seconds per probed candidate.
  co_await heal_claude_binary_if_stale(state);
  co_await load_first_playbook(state, skills_root);
}

asio::awaitable<void> start_up_and_listen(AppState& state, http::Server& server, AppOptions options,
                                          BoundSocket socket, std::function<void()> on_listening) {
  shell::SocketGuard guard(socket.native_handle);
  co_await lifespan(state, server.workers(), std::move(options.config_file), skills_root_of(options));
  server.listen_on(guard.release());
  server.start();
  if (on_listening) on_listening();
}

http::Router api_routes(const std::shared_ptr<AppState>& state, const AppOptions& options) {
  http::Router routes;
  routes.include("", setup_routes(state));
  routes.include("", run_routes(state));
  routes.include("", run_control_routes(state));
  routes.include("", permission_routes(state));
  routes.include("", project_routes(state));
  routes.include("", comment_routes(state));
  routes.include("", desktop_routes(state));
  routes.include("", workflow_routes(state));
  routes.include("", override_routes(state));
  routes.include("", search_routes(state));
  routes.include("",
                 demo_routes(state, options.demo ? options.demo : std::make_shared<DemoMode>()));
  routes.include("", vault_routes(state));
  return routes;
}

}  // namespace

App::App(const std::optional<fs::path>& frontend_dist, AppOptions options)
    : state_(std::make_shared<AppState>()),
      options_(std::move(options)),
      loop_(std::make_unique<asio::io_context>(1)) {
  state_->set_skills_root(skills_root_of(options_));
  state_->set_access_token(options_.access_token.empty() ? http::make_access_token() : options_.access_token);
  router_.include(API_PREFIX, api_routes(state_, options_));
  // Static files are tried after every route, so /api paths win.
  if (frontend_dist && fs::is_directory(*frontend_dist)) router_.mount_static("/", *frontend_dist);
}

App::~App() = default;

void App::serve(BoundSocket socket, std::function<void()> on_listening) {
  http::ServerOptions server_options;
  server_options.translate_error = translate_domain_error;
  // The onboarding status runs three checks at once, one of which may wait
  // 5 seconds per agent candidate; room is left for a repair's write, and a
  // Word export may hold a worker for minutes beside them.
  server_options.worker_threads = 4;
  if (options_.development_frontend_url) server_options.trusted_origins = {*options_.development_frontend_url};
  server_options.access = {state_->access_token(), std::string(ACCESS_COOKIE), {}};
  // An agent turn holds no launch token, only its run's: the permission
  // server it starts may ask that run's prompts while the run lasts, and do
  // nothing else. Checked on the loop, which alone touches the state.
  server_options.access.scoped.push_back(
      {http::Method::Post, std::string(agent::RELAY_PATH), std::string(agent::RUN_TOKEN_HEADER),
       [state = std::weak_ptr<AppState>(state_)](std::string_view token) {
         const auto alive = state.lock();
         return alive != nullptr && alive->run_states().token_of_live_run(token);
       }});
  http::Server server(*loop_, router_, std::move(server_options));
  std::exception_ptr failure;
  asio::co_spawn(
      *loop_,
      start_up_and_listen(*state_, server, options_, socket, std::move(on_listening)),
      [this, &failure](std::exception_ptr error) {
        if (!error) return;
        failure = error;
        loop_->stop();
      });
  loop_->run();
  if (failure) std::rethrow_exception(failure);
}

void App::stop() {
  loop_->stop();
}

std::unique_ptr<App> create_app(const std::optional<fs::path>& frontend_dist, AppOptions options) {
  return std::make_unique<App>(frontend_dist, std::move(options));
}

}  // namespace orvik::operator_app
