/*
 * Starts a server per test and sends it requests with a hand-set Origin, to check which
 * cross-origin headers come back for an allowed origin and for a foreign one. The first test
 * covers OPTIONS preflights, the second the GET and POST answers themselves, because a browser
 * looks for permission on both.
 */
#include "http/cors.h"

#include <gtest/gtest.h>

#include "support/http_client_for_tests.h"
#include "support/running_http_server.h"

namespace {

using orvik::testing::HeaderList;
using orvik::testing::http_request;
using orvik::testing::RunningServer;
using orvik::testing::sample_api_routes;
using orvik::testing::with_dev_front_end;

TEST(Cors, AnswersPreflightsOnlyForAllowedOrigins) {
  RunningServer running(sample_api_routes(), with_dev_front_end());
  const HeaderList allowed{{"Origin", "http://localhost:5173"},
                           {"Access-Control-Request-Method", "POST"},
                           {"Access-Control-Request-Headers", "content-type"}};
  const auto preflight = http_request(running.port(), "OPTIONS", "/api/notes", {}, allowed);
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "http://localhost:5173");
  // The header may list several methods, so this looks for POST among them. A missing header
  // becomes an empty string, and the check fails instead of throwing.
  EXPECT_NE(preflight.header("Access-Control-Allow-Methods").value_or("").find("POST"), std::string::npos);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "content-type");

  const HeaderList foreign{{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}};
  const auto refused = http_request(running.port(), "OPTIONS", "/api/notes", {}, foreign);
  EXPECT_EQ(refused.status, 403);
  EXPECT_FALSE(refused.header("Access-Control-Allow-Origin").has_value());
}

TEST(Cors, MarksAnswersReadableOnlyForAllowedOrigins) {
  RunningServer running(sample_api_routes(), with_dev_front_end());
  const auto allowed = http_request(running.port(), "GET", "/api/health", {}, {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(allowed.header("Access-Control-Allow-Origin"), "http://localhost:5173");
  // Vary tells caches that the answer depends on Origin, so a copy made for one origin is not
  // served to another.
  EXPECT_EQ(allowed.header("Vary"), "Origin");
  const auto foreign = http_request(running.port(), "GET", "/api/health", {}, {{"Origin", "https://evil.example"}});
  EXPECT_FALSE(foreign.header("Access-Control-Allow-Origin").has_value());
  // A browser sends a preflight before a cross-origin POST of JSON. Passing the preflight is not
  // enough: this answer needs the header as well, or the page could not read it.
  const auto json_post = http_request(running.port(), "POST", "/api/notes", R"({"text": "x"})",
                                      {{"Origin", "http://localhost:5173"}, {"Content-Type", "application/json"}});
  EXPECT_EQ(json_post.status, 204);
  EXPECT_EQ(json_post.header("Access-Control-Allow-Origin"), "http://localhost:5173");
}

}  // namespace
