/*
 * Runs an HTTP server on a thread of its own for as long as the object lives, and lets a test run
 * code on that thread.
 */
#include "http/test_server.h"

#include <future>

namespace orvik::testing {

RunningServer::RunningServer(http::Router router, http::ServerOptions options)
    : server_(std::make_unique<http::Server>(std::move(router), std::move(options))),
      port_(server_->listen(0)),
      loop_([this] { server_->run(); }) {}

RunningServer::~RunningServer() {
  server_->stop();
  loop_.join();
}

// Blocks until the task has run and rethrows its exception here; called from the loop thread
// itself, it would wait forever.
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

}  // namespace orvik::testing
