/*
 * Sends requests with chosen Host and Origin headers to running servers and checks which are
 * answered and which are turned away. A Host that does not name this server gives 421, and a POST
 * from an origin that is neither the server's own, allowed nor trusted gives 403 before its
 * handler runs. The port is known only once a server runs, so tables that need it are built after
 * the start. The last test needs no server and checks how an address is reduced to its origin.
 */
#include "http/loopback_guard.h"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "support/http_client_for_tests.h"
#include "support/running_http_server.h"

namespace {

using orvik::testing::HeaderList;
using orvik::testing::http_request;
using orvik::core::Json;
using orvik::testing::RunningServer;
using orvik::testing::sample_api_routes;
using orvik::testing::with_dev_front_end;

// The whole Host value has to match, with letter case ignored. "127.0.0.1.evil.example" begins
// with an accepted name and the port followed by "x" begins with the accepted port, yet both get
// 421, so comparing prefixes would not do.
TEST(LoopbackGuard, AnswersOnlyRequestsAddressedToThisServer) {
  RunningServer running(sample_api_routes());
  const std::string port = std::to_string(running.port());
  struct Case {
    std::string host;  // "" sends no Host at all
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, 200},  // the window's page, curl, the permission relay
      {"localhost:" + port, 200},  // a development proxy that rewrites Host
      {"LOCALHOST:" + port, 200},
      {"[::1]:" + port, 200},
      {"", 200},                   // no browser sends a request without Host
      {"evil.example:" + port, 421},
      {"127.0.0.1.evil.example:" + port, 421},
      {"127.0.0.1", 421},          // the wrong port: 80
      {"127.0.0.1:1", 421},
      {"localhost:" + port + "x", 421},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto reply = http_request(running.port(), "GET", "/api/health", {}, {{"Host", c.host}});
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 421) {
      EXPECT_EQ(reply.json(), Json({{"detail", "Misdirected Request"}}));
    }
  }
}

// Scheme, host and port must all agree with an accepted origin: the right host with https or with
// another port is still refused. Browsers send "null" for pages without an origin of their own,
// such as sandboxed frames, and it counts as foreign.
TEST(LoopbackGuard, RefusesStateChangesFromForeignPages) {
  RunningServer running(sample_api_routes(), with_dev_front_end());
  struct Case {
    std::string origin;  // "" sends no Origin
    int status;
  };
  const std::string port = std::to_string(running.port());
  // A port that is surely not this server's: 40000 gives 40001. After 65535 there is no valid port
  // left, so that case takes 1.
  const std::string other_port = std::to_string(running.port() == 65535 ? 1 : running.port() + 1);
  const Case cases[] = {
      {"", 204},                             // curl, the permission relay
      {"http://127.0.0.1:" + port, 204},     // the served page itself
      {"http://localhost:" + port, 204},
      {"HTTP://LocalHost:" + port, 204},
      {"http://localhost:5173", 204},        // allowed cross-origin front end
      {"http://127.0.0.1:5174", 403},        // a page of another local server
      {"http://localhost:9999", 403},
      {"http://127.0.0.1:" + other_port, 403},
      {"http://127.0.0.1", 403},             // port 80
      {"https://127.0.0.1:" + port, 403},    // not this server's scheme
      {"http://127.0.0.1.evil.example:" + port, 403},
      {"https://evil.example", 403},
      {"null", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    HeaderList headers;
    // An empty string leaves the header out, which is a different request from one with an empty
    // Origin.
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    const auto reply = http_request(running.port(), "POST", "/api/open-folder", {}, headers);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(reply.json(), Json({{"detail", "Cross-origin request refused"}}));
    }
  }
  // Reads stay open to any page; the browser keeps their answers from foreign pages.
  EXPECT_EQ(http_request(running.port(), "GET", "/api/health", {}, {{"Origin", "https://evil.example"}}).status, 200);
}

TEST(LoopbackGuard, ARefusedStateChangeNeverReachesItsHandler) {
  // Declared before the server so that it outlives the handler, which holds a reference to it.
  int calls = 0;
  orvik::http::Router router;
  router.post("/api/stage/run", [&calls](orvik::http::Request&) -> boost::asio::awaitable<orvik::http::Response> {
    ++calls;
    co_return orvik::http::Response::empty();
  });
  RunningServer running(std::move(router));
  const auto refused = http_request(running.port(), "POST", "/api/stage/run", {}, {{"Origin", "http://localhost:9999"}});
  EXPECT_EQ(refused.status, 403);
  // The status alone would not show whether the handler had run before the refusal; the count
  // does.
  EXPECT_EQ(calls, 0);
  // The same route called from the server's own origin proves that the handler can be reached, so
  // the zero above comes from the refusal and not from a route that never matched.
  const auto own = http_request(running.port(), "POST", "/api/stage/run", {},
                                {{"Origin", "http://localhost:" + std::to_string(running.port())}});
  EXPECT_EQ(own.status, 204);
  EXPECT_EQ(calls, 1);
}

TEST(LoopbackGuard, TrustsTheDevelopmentFrontEndsOrigin) {
  orvik::http::ServerOptions options;
  options.trusted_origins = {"http://localhost:3000/app/"};
  RunningServer running(sample_api_routes(), options);
  struct Case {
    std::string origin;
    int status;
  };
  const Case cases[] = {
      {"http://localhost:3000", 204},
      {"http://localhost:3001", 403},
      {"http://localhost:5173", 403},  // trusted is not the same as allowed cross-origin
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(http_request(running.port(), "POST", "/api/open-folder", {}, {{"Origin", c.origin}}).status, c.status);
  }
  // Trust is not cross-origin permission: no Access-Control headers.
  const auto reply = http_request(running.port(), "POST", "/api/open-folder", {}, {{"Origin", "http://localhost:3000"}});
  EXPECT_FALSE(reply.header("Access-Control-Allow-Origin"));
}

// The last case has a fragment but no slash after the port, so looking for the first slash is not
// enough to find the end. Its colons inside the brackets belong to the host. An address with
// nothing to drop comes back unchanged.
TEST(LoopbackGuard, OriginOfAnAddressDropsPathAndQuery) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://localhost:5173/", "http://localhost:5173"},
      {"http://localhost:5173/app/?x=1", "http://localhost:5173"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://[::1]:3000#top", "http://[::1]:3000"},
  };
  for (const auto& [address, origin] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(orvik::http::origin_of_url(address), origin);
  }
}

}  // namespace
