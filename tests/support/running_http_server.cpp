/*
 * Runs an HTTP server on a thread of its own and supplies sample routes and options for it. The
 * port is bound before the loop thread starts, so it is known as soon as the constructor returns.
 * Destruction stops the server before joining, since the thread ends only when run() returns.
 */
#include "support/running_http_server.h"

#include <boost/asio/awaitable.hpp>

#include <future>

#include "core/json_text.h"
#include "http/body_schema.h"

namespace orvik::testing {

RunningServer::RunningServer(http::Router router, http::ServerOptions options)
    : server_(std::make_unique<http::Server>(std::move(router), std::move(options))),
      port_(server_->listen(0)),
      loop_([this] { server_->run(); }) {}

RunningServer::~RunningServer() {
  server_->stop();
  loop_.join();
}

// An exception from `task` travels through the promise and is thrown again in the caller.
// Capturing by reference works because get() keeps this frame alive until the task has finished.
void RunningServer::on_loop(const std::function<void()>& task) {
  std::promise<void> done;
  server_->post([&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

http::Router sample_api_routes() {
  using http::Request;
  using http::Response;
  http::Router router;
  router.get("/api/health", [](Request&) -> boost::asio::awaitable<Response> {
    co_return Response::json(core::Json{{"status", "ok"}});
  });
  router.post("/api/notes", http::BodySchema().field("text", http::Field::string()),
              [](Request&) -> boost::asio::awaitable<Response> { co_return Response::empty(); });
  router.post("/api/open-folder", [](Request&) -> boost::asio::awaitable<Response> { co_return Response::empty(); });
  return router;
}

http::ServerOptions with_dev_front_end() {
  http::ServerOptions options;
  options.cors_origins = {"http://localhost:5173"};
  return options;
}

}  // namespace orvik::testing
