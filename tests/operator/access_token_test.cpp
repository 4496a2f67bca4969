// The launch token as the operator's clients meet it: every route refuses a
// request without it before doing anything, the page trades the token in its
// address for a cookie, and streams and the relay take cookie and bearer.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>

#include "core/json_text.h"
#include "operator/app.h"
#include "support/access_token_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::http::method_name;
using orvik::testing::HeaderList;
using orvik::testing::HttpConnection;
using orvik::testing::http_request;
using orvik::testing::RunningApp;
using orvik::testing::TEST_ACCESS_TOKEN;
using orvik::testing::write_file;

const std::string DENIED = R"({"detail": "Missing or wrong access token"})";
const std::string WRONG_TOKEN(64, '0');
// An empty Authorization value keeps the test client from sending the token.
const HeaderList NO_TOKEN = {{"Authorization", ""}};

class OperatorAccess : public orvik::testing::OperatorApiTest {
 protected:
  std::unique_ptr<orvik::operator_app::App> app_with_token(std::optional<fs::path> frontend_dist = std::nullopt) {
    return orvik::operator_app::create_app(
        frontend_dist, orvik::operator_app::AppOptions{.config_file = config_file(), .access_token = TEST_ACCESS_TOKEN});
  }
};

// A concrete path for a route template: each "{name}" becomes "x".
std::string concrete(const std::string& route_template) {
  return std::regex_replace(route_template, std::regex(R"(\{[^}]+\})"), "x");
}

// The status of a request's answer; its head only, since streams never end.
int status_of(std::uint16_t port, std::string_view method, const std::string& target, const HeaderList& headers) {
  HttpConnection connection(port);
  HeaderList all = headers;
  // A body that no declared schema accepts: an admitted request is refused
  // before its handler could wait (the relay holds a good prompt).
  std::string body;
  if (method != "GET" && method != "HEAD") {
    all.emplace_back("Content-Type", "application/json");
    body = "[";
  }
  connection.send_request(method, target, body, all);
  return connection.read_reply_head().status;
}

TEST_F(OperatorAccess, EveryRouteWantsTheTokenAsCookieOrBearer) {
  auto app = app_with_token();
  std::vector<std::pair<std::string, std::string>> routes;
  for (const auto& route : app->router().routes()) {
    routes.emplace_back(std::string(method_name(route.method)), concrete(route.path));
  }
  ASSERT_GT(routes.size(), 30u);
  const RunningApp running(std::move(app));
  const std::string right_cookie = "orvik_token=" + std::string(TEST_ACCESS_TOKEN);
  const std::string right_bearer = "Bearer " + std::string(TEST_ACCESS_TOKEN);
  struct Credentials {
    const char* name;
    HeaderList headers;
    bool admitted;
  };
  const Credentials credentials[] = {
      {"none", NO_TOKEN, false},
      {"wrong bearer", {{"Authorization", "Bearer " + WRONG_TOKEN}}, false},
      {"wrong cookie", {{"Cookie", "orvik_token=" + WRONG_TOKEN}}, false},
      {"the builder's cookie", {{"Cookie", "orvik_builder_token=" + std::string(TEST_ACCESS_TOKEN)}}, false},
      {"token in the query only", NO_TOKEN, false},
      {"cookie", {{"Cookie", "theme=dark; " + right_cookie}}, true},
      {"bearer", {{"Authorization", right_bearer}}, true},
      {"bearer in lower case", {{"Authorization", "bearer " + std::string(TEST_ACCESS_TOKEN)}}, true},
  };
  for (const auto& [method, path] : routes) {
    for (const auto& given : credentials) {
      SCOPED_TRACE(method + " " + path + " with " + given.name);
      const std::string target =
          std::string(given.name) == "token in the query only" ? path + "?token=" + TEST_ACCESS_TOKEN : path;
      if (given.admitted) {
        EXPECT_NE(status_of(running.port(), method, target, given.headers), 401);
      } else {
        const auto reply = http_request(running.port(), method, target, "", given.headers);
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.body, DENIED);
      }
    }
  }
  // Paths under /api that name no route are refused alike, so that nothing
  // about the API shows without the token.
  EXPECT_EQ(http_request(running.port(), "GET", "/api/no-such-thing", "", NO_TOKEN).status, 401);
  EXPECT_EQ(http_request(running.port(), "GET", "/api/no-such-thing").status, 404);
  // A preflight needs none.
  EXPECT_NE(http_request(running.port(), "OPTIONS", "/api/projects", "", NO_TOKEN).status, 401);
}

TEST_F(OperatorAccess, ARefusedRequestChangesNothing) {
  const RunningApp running(app_with_token());
  const Json body{{"claude_binary", "/bin/claude"}, {"vault_root", vault().string()}, {"display_name", "Ana"},
                  {"knowledge_repo", nullptr}};
  const HeaderList json_without_token = {{"Content-Type", "application/json"}, {"Authorization", ""}};
  const auto saved = http_request(running.port(), "POST", "/api/onboarding/save", body.dump(), json_without_token);
  EXPECT_EQ(saved.status, 401);
  EXPECT_FALSE(fs::exists(config_file()));
  // The body is not even read as JSON: a broken one gets the same answer.
  const auto broken = http_request(running.port(), "POST", "/api/onboarding/save", "{", json_without_token);
  EXPECT_EQ(broken.status, 401);
  EXPECT_EQ(broken.body, DENIED);
}

TEST_F(OperatorAccess, ThePageTradesTheTokenInItsAddressForACookie) {
  write_file(root() / "dist" / "index.html", "<p>operator</p>");
  const RunningApp running(app_with_token(root() / "dist"));
  const std::string token = TEST_ACCESS_TOKEN;

  const auto traded = http_request(running.port(), "GET", "/?lang=de&token=" + token + "&x=%2F", "", NO_TOKEN);
  EXPECT_EQ(traded.status, 303);
  EXPECT_EQ(traded.header("Location"), "/?lang=de&x=%2F");
  EXPECT_EQ(traded.header("Set-Cookie"), "orvik_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(traded.body, "");

  // The page and its calls then go on with the cookie alone.
  const HeaderList cookie = {{"Cookie", "orvik_token=" + token}};
  EXPECT_EQ(http_request(running.port(), "GET", "/?lang=de&x=%2F", "", cookie).body, "<p>operator</p>");
  EXPECT_EQ(http_request(running.port(), "GET", "/api/onboarding/status", "", cookie).status, 200);

  // A wrong token sets nothing; the page loads and its calls are refused.
  const auto wrong = http_request(running.port(), "GET", "/?token=" + WRONG_TOKEN, "", NO_TOKEN);
  EXPECT_EQ(wrong.status, 200);
  EXPECT_EQ(wrong.body, "<p>operator</p>");
  EXPECT_FALSE(wrong.header("Set-Cookie"));
  // Without any token the front end's files are served as before.
  EXPECT_EQ(http_request(running.port(), "GET", "/index.html", "", NO_TOKEN).status, 200);
}

TEST_F(OperatorAccess, ThePermissionStreamTakesTheCookieAndTheRelayTheBearer) {
  const RunningApp running(app_with_token());
  HttpConnection stream(running.port());
  stream.send_request("GET", "/api/permissions/stream", "", {{"Cookie", "orvik_token=" + std::string(TEST_ACCESS_TOKEN)}});
  const auto head = stream.read_reply_head();
  ASSERT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "text/event-stream");

  // A prompt without the token never reaches the translator.
  const std::string prompt = R"({"tool": "Bash", "tool_input": {"command": "rm -rf ~"}, "reason": null})";
  const auto forged = http_request(running.port(), "POST", "/api/permissions/prompt", prompt,
                                   {{"Content-Type", "application/json"}, {"Authorization", ""}});
  EXPECT_EQ(forged.status, 401);

  auto asked = std::async(std::launch::async, [&] {
    return http_request(running.port(), "POST", "/api/permissions/prompt",
                        R"({"tool": "Bash", "tool_input": {"command": "ls"}, "reason": null})",
                        {{"Content-Type", "application/json"},
                         {"Authorization", "Bearer " + std::string(TEST_ACCESS_TOKEN)}});
  });
  const std::string frame = stream.read_until("\n\n", std::chrono::seconds(20));
  ASSERT_EQ(frame.rfind("data: ", 0), 0u) << frame;
  const Json event = Json::parse(frame.substr(6));
  EXPECT_EQ(event["tool_input"], (Json{{"command", "ls"}}));

  // Answering needs the token too.
  const std::string answer = orvik::core::dump_json_line(Json{{"prompt_id", event["prompt_id"]}, {"decision", "allow-session"}});
  EXPECT_EQ(http_request(running.port(), "POST", "/api/permissions/respond", answer,
                         {{"Content-Type", "application/json"}, {"Authorization", ""}})
                .status,
            401);
  EXPECT_EQ(orvik::testing::post_json(running.port(), "/api/permissions/respond", answer).status, 204);
  EXPECT_EQ(asked.get().json()["decision"], "allow-session");
}

}  // namespace
