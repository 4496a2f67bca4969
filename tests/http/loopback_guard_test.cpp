#include "http/loopback_guard.h"

#include <gtest/gtest.h>

#include "support/http_client_for_tests.h"
#include "support/running_http_server.h"

namespace {

using orvik::testing::HeaderList;
using orvik::testing::http_request;
using orvik::core::Json;
using orvik::testing::RunningServer;
using orvik::testing::sample_api_routes;
using orvik::testing::with_dev_front_end;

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

TEST(LoopbackGuard, RefusesStateChangesFromForeignPages) {
  RunningServer running(sample_api_routes(), with_dev_front_end());
  struct Case {
    std::string origin;  // "" sends no Origin
    int status;
  };
  const Case cases[] = {
      {"", 204},
      {"http://127.0.0.1:" + std::to_string(running.port()), 204},  // the served page itself
      {"http://localhost:5173", 204},                               // allowed cross-origin front end
      {"http://127.0.0.1:5174", 204},                               // another loopback page
      {"https://evil.example", 403},
      {"null", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    HeaderList headers;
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

}  // namespace
