// The builder's launch token: every route but the health check wants it, as
// its own cookie or a bearer header; the page trades the token in its address
// for that cookie.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "builder/app.h"
#include "support/access_token_for_tests.h"
#include "support/builder_api_fixture.h"
#include "support/http_client_for_tests.h"
#include "support/running_builder.h"

namespace {

namespace fs = std::filesystem;
using orvik::testing::HeaderList;
using orvik::testing::HttpConnection;
using orvik::testing::http_request;
using orvik::testing::RunningBuilder;
using orvik::testing::TEST_ACCESS_TOKEN;

const std::string DENIED = R"({"detail": "Missing or wrong access token"})";
// Sends the Authorization header with an empty value instead of leaving it out; the server must
// count that as no token at all.
const HeaderList NO_TOKEN = {{"Authorization", ""}};

class BuilderAccess : public orvik::testing::BuilderApiTest {
 protected:
  // Without a front-end folder the app is built for its API routes alone; the page test passes
  // one.
  std::unique_ptr<orvik::builder::App> app_with_token(std::optional<fs::path> frontend_dist = std::nullopt) {
    return orvik::builder::create_app(frontend_dist,
                                      orvik::builder::AppOptions{.config_file = config_file(),
                                                                 .skills_root = skills(),
                                                                 .access_token = TEST_ACCESS_TOKEN});
  }
};

TEST_F(BuilderAccess, EveryRouteButTheHealthCheckWantsTheToken) {
  configure();
  auto app = app_with_token();
  // Method and path are copied out before the app is moved into RunningBuilder, since the local
  // pointer is null after that. Taking the list from the router means that a newly added route is
  // tested without a change here.
  std::vector<std::pair<std::string, std::string>> routes;
  for (const auto& route : app->router().routes()) {
    // Fills each path parameter with a plain segment, so a pattern such as /items/{id} is
    // requested as /items/x.
    routes.emplace_back(std::string(orvik::http::method_name(route.method)),
                        std::regex_replace(route.path, std::regex(R"(\{[^}]+\})"), "x"));
  }
  // An empty or nearly empty route list would let the loops below pass without proving anything.
  ASSERT_GT(routes.size(), 5u);
  const RunningBuilder running(std::move(app));
  const std::string token = TEST_ACCESS_TOKEN;
  struct Credentials {
    const char* name;
    HeaderList headers;
    bool admitted;
  };
  // The third entry carries the right token under another cookie name and must still be refused.
  // The last one writes the scheme in capitals, because the scheme name is matched without regard
  // to case.
  const Credentials credentials[] = {
      {"none", NO_TOKEN, false},
      {"wrong bearer", {{"Authorization", "Bearer " + std::string(64, '0')}}, false},
      {"the operator's cookie", {{"Cookie", "orvik_token=" + token}}, false},
      {"cookie", {{"Cookie", "orvik_builder_token=" + token}}, true},
      {"bearer", {{"Authorization", "BEARER " + token}}, true},
  };
  for (const auto& [method, path] : routes) {
    // The exemption holds for this method and path together; another method on the same path would
    // need the token.
    const bool health = method == "GET" && path == "/api/health";
    for (const auto& given : credentials) {
      SCOPED_TRACE(method + " " + path + " with " + given.name);
      // A new connection for each request keeps one reply, or a connection closed after it, from
      // affecting the next.
      HttpConnection connection(running.port());
      HeaderList headers = given.headers;
      std::string body;
      if (method != "GET") {
        // No declared schema accepts it, so an admitted request changes nothing.
        headers.emplace_back("Content-Type", "application/json");
        // An opening bracket alone is broken JSON, so no handler gets a usable body.
        body = "[";
      }
      connection.send_request(method, path, body, headers);
      const auto reply = connection.read_reply();
      if (given.admitted || health) {
        // Only admission is tested. With "x" as a parameter and a broken body, an admitted request
        // may well end in another error status.
        EXPECT_NE(reply.status, 401);
      } else {
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.body, DENIED);
      }
    }
  }
}

TEST_F(BuilderAccess, ThePageTradesTheTokenInItsAddressForTheBuildersCookie) {
  orvik::testing::write_file(root() / "dist" / "index.html", "<p>builder</p>");
  const RunningBuilder running(app_with_token(root() / "dist"));
  const std::string token = TEST_ACCESS_TOKEN;
  // The redirect leads to the bare "/", so the token drops out of the address. HttpOnly keeps the
  // cookie from page scripts, and SameSite=Strict keeps browsers from sending it with cross-site
  // requests.
  const auto traded = http_request(running.port(), "GET", "/?token=" + token, "", NO_TOKEN);
  EXPECT_EQ(traded.status, 303);
  EXPECT_EQ(traded.header("Location"), "/");
  EXPECT_EQ(traded.header("Set-Cookie"), "orvik_builder_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
  const HeaderList cookie = {{"Cookie", "orvik_builder_token=" + token}};
  // The same request is made with and without the cookie, which shows that the 200 is owed to the
  // cookie.
  EXPECT_EQ(http_request(running.port(), "GET", "/api/setup/status", "", cookie).status, 200);
  EXPECT_EQ(http_request(running.port(), "GET", "/api/setup/status", "", NO_TOKEN).status, 401);
}

}  // namespace
