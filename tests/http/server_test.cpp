/*
 * Sends requests over loopback connections and checks the answers, the threads that jobs run on
 * and the limits that apply. Tests hand a Router to a RunningServer, which listens on a port
 * chosen at start and runs the loop on a second thread until it leaves scope; one test goes
 * through bind, listen_on, run, stop and join by hand instead. Route handlers are coroutines: what
 * they return becomes the reply, and what they throw becomes an error answer, with an optional
 * translate_error hook for domain errors.
 */
#include "http/server.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include "core/errors.h"
#include "http/worker_pool.h"
#include "support/http_client_for_tests.h"
#include "support/running_http_server.h"

namespace {

using orvik::core::Json;
using orvik::http::HttpError;
using orvik::http::Request;
using orvik::http::Response;
using orvik::http::Router;
using orvik::http::ServerOptions;
using orvik::testing::HttpConnection;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::RunningServer;
using Awaitable = boost::asio::awaitable<Response>;

Router failing_routes() {
  Router router;
  router.get("/ok", [](Request&) -> Awaitable { co_return Response::json(Json{{"ok", true}}); });
  router.get("/boom", [](Request&) -> Awaitable {
    throw std::runtime_error("disk on fire");
    // Not reached, yet needed: co_return is what makes this lambda a coroutine. Without it the
    // exception would leave the plain call instead of surfacing when the result is awaited.
    co_return Response::empty();
  });
  router.get("/conflict", [](Request&) -> Awaitable {
    throw HttpError(409, Json{{"message", "pinned"}, {"projects", {"a", "b"}}});
    co_return Response::empty();
  });
  router.get("/lookup", [](Request&) -> Awaitable {
    throw orvik::core::LookupError("thread-1");
    co_return Response::empty();
  });
  return router;
}

// Rethrowing lets catch clauses sort an exception_ptr by type. LookupError becomes a 404; nullopt
// means the hook has no answer, and /boom then still ends as a 500.
std::optional<Response> translate_lookup(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const orvik::core::LookupError&) {
    return Response::error(404, "Thread not found");
  } catch (...) {
    return std::nullopt;
  }
}

TEST(Server, KeepsTheConnectionOpenBetweenRequests) {
  RunningServer running(failing_routes());
  HttpConnection connection(running.port());
  const auto first = connection.request("GET", "/ok");
  const auto second = connection.request("GET", "/ok");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, R"({"ok": true})");

  // After Connection: close the server has to end the connection itself; the empty rest shows that
  // no stray bytes followed the reply.
  connection.send_request("GET", "/ok", {}, {{"Connection", "close"}});
  EXPECT_EQ(connection.read_reply().status, 200);
  EXPECT_EQ(connection.read_to_close(), "");
}

TEST(Server, MapsHandlerFailuresToErrorAnswersAndKeepsServing) {
  ServerOptions options;
  options.translate_error = translate_lookup;
  RunningServer running(failing_routes(), options);
  struct Case {
    std::string target;
    int status;
    Json body;
  };
  // An HttpError's JSON is placed under detail with its nesting kept, while the runtime_error's
  // own text, "disk on fire", must not appear in the reply.
  const Case cases[] = {
      {"/boom", 500, {{"detail", "Internal Server Error"}}},
      {"/conflict", 409, {{"detail", {{"message", "pinned"}, {"projects", {"a", "b"}}}}}},
      {"/lookup", 404, {{"detail", "Thread not found"}}},
  };
  HttpConnection connection(running.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = connection.request("GET", c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json(), c.body);
  }
  // The same connection and new ones are still served.
  EXPECT_EQ(connection.request("GET", "/ok").status, 200);
  EXPECT_EQ(http_request(running.port(), "GET", "/ok").status, 200);
}

// The /lookup failure that translate_lookup turns into a 404 falls back to the generic 500 when no
// hook is set.
TEST(Server, WithoutATranslatorDomainErrorsAreInternalErrors) {
  RunningServer running(failing_routes());
  const auto reply = http_request(running.port(), "GET", "/lookup");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.json(), Json({{"detail", "Internal Server Error"}}));
}

TEST(Server, RefusesBodiesOverTheLimitWith413) {
  Router router;
  router.post("/upload", [](Request& request) -> Awaitable {
    co_return Response::json(Json{{"size", request.body.size()}});
  });
  ServerOptions options;
  options.body_limit = 1024;
  RunningServer running(std::move(router), options);

  // The limit is inclusive: 1024 bytes equal body_limit and pass, while 64 * 1024 = 65536 exceed
  // it.
  EXPECT_EQ(post_json(running.port(), "/upload", std::string(1024, 'x')).json(), Json({{"size", 1024}}));
  const auto refused = post_json(running.port(), "/upload", std::string(64 * 1024, 'x'));
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.json(), Json({{"detail", "Request body exceeds the limit of 1024 bytes"}}));

  // A client that waits for "100 Continue" is refused before it sends the body.
  HttpConnection waiting(running.port());
  // The body argument is empty while Content-Length declares 4096, over the limit of 1024, so the
  // refusal has to rest on the declared length alone.
  waiting.send_request("POST", "/upload", {},
                       {{"Content-Length", "4096"}, {"Expect", "100-continue"}, {"Content-Type", "text/plain"}});
  EXPECT_EQ(waiting.read_reply().status, 413);
}

TEST(Server, AnswersContinueBeforeReadingAnExpectedBody) {
  Router router;
  router.post("/upload", [](Request& request) -> Awaitable { co_return Response::text(request.body, "text/plain"); });
  RunningServer running(std::move(router));
  HttpConnection connection(running.port());
  // The head goes out raw and alone, so that the interim answer can be read before any of the five
  // body bytes are sent.
  connection.send_raw("POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(running.port()) +
                      "\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(connection.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.send_raw("hello");
  EXPECT_EQ(connection.read_reply().body, "hello");
}

TEST(Server, AnswersMalformedRequestsWith400) {
  RunningServer running(failing_routes());
  HttpConnection connection(running.port());
  connection.send_raw("NOT HTTP AT ALL\r\n\r\n");
  const auto reply = connection.read_reply();
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.json(), Json({{"detail", "Bad Request"}}));
  EXPECT_EQ(http_request(running.port(), "GET", "/ok").status, 200);
}

TEST(Server, BlockingJobsRunOnWorkersAndResumeOnTheLoopThread) {
  Router router;
  // Declared before the route because the handler reaches the server through it, and the server
  // can only be made once the router is complete. The pointer is filled before the first request
  // is sent.
  std::unique_ptr<RunningServer> running;
  router.get("/blocking", [&running](Request&) -> Awaitable {
    // Taken before the first co_await, as the yardstick for both thread checks in the reply.
    const auto loop_thread = std::this_thread::get_id();
    const auto worker_thread = co_await orvik::http::run_blocking(running->server().workers(), [] {
      return std::this_thread::get_id();
    });
    bool failure_reached_caller = false;
    try {
      // An exception thrown by the job must cross back from the worker and come out of this
      // co_await.
      co_await orvik::http::run_blocking(running->server().workers(), [] { throw std::runtime_error("no"); });
    } catch (const std::runtime_error&) {
      failure_reached_caller = true;
    }
    // A job too large for std::function's inline buffer, holding memory of
    // its own: run once, released once (the sanitizer build sees a double
    // free). Named before the co_await, as the pool's header asks.
    const std::string words(4096, 'w');
    // Sixteen 8-byte values add 128 bytes to the closure, on top of its own copy of words.
    const std::array<std::uint64_t, 16> bulk{};
    std::size_t seen = 0;
    // The job writes seen through a reference, which holds because the handler stays suspended,
    // with its locals alive, until the job is done. The expected result is 4096 + 16 = 4112.
    std::function<void()> large_job = [words, bulk, &seen] { seen = words.size() + bulk.size(); };
    co_await running->server().workers().run(std::move(large_job));
    co_return Response::json(Json{{"on_worker", worker_thread != loop_thread},
                                  {"back_on_loop", std::this_thread::get_id() == loop_thread},
                                  {"failure_reached_caller", failure_reached_caller},
                                  {"large_job_ran", seen == 4096 + 16}});
  });
  running = std::make_unique<RunningServer>(std::move(router));
  EXPECT_EQ(http_request(running->port(), "GET", "/blocking").json(),
            Json({{"on_worker", true}, {"back_on_loop", true}, {"failure_reached_caller", true},
                  {"large_job_ran", true}}));
}

TEST(Server, ServesOnASocketBoundBeforehand) {
  // The process binds first, announces the port, and hands the socket over.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks a free one and getsockname reads back which it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const auto bound_port = ntohs(address.sin_port);

  orvik::http::Server server(failing_routes());
  EXPECT_EQ(server.listen_on(socket), bound_port);
  // run blocks, so it gets its own thread. stop has to come before join, or join would wait
  // forever.
  std::thread loop([&] { server.run(); });
  EXPECT_EQ(http_request(bound_port, "GET", "/ok").status, 200);
  // The server listens on that very socket, so the port is taken while it runs
  // (after it stops, whether the port is free depends on which side closed the
  // last connection first, so that is not checked).
  EXPECT_THROW(orvik::http::Server(Router{}).listen(bound_port), std::system_error);
  server.stop();
  loop.join();
}

TEST(Server, RaisesTheSoftOpenFileLimitToTheHardOneWhenItStarts) {
  // Every connection and stream holds a descriptor; a soft limit of 256 is
  // reached by a few hundred waiting clients.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t hard = limit.rlim_max;
  // setrlimit rejects a soft limit above the hard one, hence the min: a hard limit of 1024 gives
  // 256, one of 100 gives 100.
  limit.rlim_cur = std::min<rlim_t>(hard, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  RunningServer running(failing_routes());
  // An answered request shows that the server is up before the limit is read back.
  EXPECT_EQ(http_request(running.port(), "GET", "/ok").status, 200);
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, hard);
}

}  // namespace
