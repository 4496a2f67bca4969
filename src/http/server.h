#pragma once
// The loopback HTTP server: one io_context run on one server thread, a
// coroutine per connection (keep-alive, read time-out, errors contained per
// connection), and a worker pool for blocking jobs. Requests go through a
// Dispatcher built from the application's Router and these options.
//
//   http::Server server(make_routes(state), {.cors_origins = {"http://localhost:5173"}});
//   const auto port = server.listen(0);        // bound now: no race for the port
//   std::thread loop([&] { server.run(); });   // the server thread
//   ...
//   server.stop();
//   loop.join();
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/dispatcher.h"
#include "http/router.h"

namespace boost::asio {
class io_context;
}

namespace orvik::http {

class WorkerPool;

struct ServerOptions {
  // How long a connection may take to send a request (and idle between
  // keep-alive requests).
  std::chrono::milliseconds read_timeout = std::chrono::seconds(30);
  // How long the client may leave an answer untaken: the whole of one held
  // in memory, each piece of one sent from a file.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
  // Larger request bodies are refused with 413.
  std::size_t body_limit = 4 * 1024 * 1024;
  std::size_t worker_threads = 2;
  // Origins allowed to call cross-origin, e.g. {"http://localhost:5173"}.
  std::vector<std::string> cors_origins;
  // Addresses of front ends whose pages may send unsafe requests without
  // cross-origin permission: a development server that proxies /api here.
  std::vector<std::string> trusted_origins;
  HostCheck host_check = HostCheck::Loopback;
  // Optional mapping of the application's own exceptions to answers.
  ErrorTranslator translate_error;
  // The launch token and its cookie; an empty token checks nothing.
  AccessPolicy access;
};

class Server {
 public:
  explicit Server(Router router, ServerOptions options = {});
  // Serves on the given context, which its owner runs; stop running it
  // before destroying the server.
  Server(boost::asio::io_context& context, Router router, ServerOptions options = {});
  // Stop the server and join the thread running it first.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port (0: a free port) and listens; returns the bound port.
  // Throws std::system_error when the port cannot be bound.
  std::uint16_t listen(std::uint16_t port);
  // Takes over a socket that is already bound (and maybe listening), such as
  // one the process bound before it announced the port; returns its port.
  std::uint16_t listen_on(int native_socket);
  std::uint16_t port() const;

  // Starts accepting on the loop (run() does this itself).
  void start();
  // Runs the owned loop on the calling thread until stop().
  void run();
  // From any thread: stops accepting and, when the loop is owned, stops it.
  void stop();
  // From any thread: runs `task` on the loop thread.
  void post(std::function<void()> task);

  boost::asio::any_io_executor executor() const;
  WorkerPool& workers();
  // Routes may still be added until the server starts.
  Router& router();

  struct Core;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvik::http
