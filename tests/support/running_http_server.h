#pragma once
// A Server on a free loopback port, its loop on a thread of its own for the
// length of a test.
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "http/router.h"
#include "http/server.h"

namespace orvik::testing {

class RunningServer {
 public:
  explicit RunningServer(http::Router router, http::ServerOptions options = {});
  ~RunningServer();
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  std::uint16_t port() const { return port_; }
  http::Server& server() { return *server_; }
  // Runs `task` on the loop thread and waits for it.
  void on_loop(const std::function<void()>& task);

 private:
  std::unique_ptr<http::Server> server_;
  std::uint16_t port_;
  std::thread loop_;
};

// A small API for the request-guard tests: GET /api/health answers
// {"status": "ok"}, POST /api/notes takes a JSON body {"text": string} and
// POST /api/open-folder no body; both answer with an empty body.
http::Router sample_api_routes();
// Server options that let the development front end's origin in.
http::ServerOptions with_dev_front_end();

}  // namespace orvik::testing
