/*
 * Serves small route tables from a running server and checks which route a request reaches. The
 * handlers echo their route name and path parameters as JSON, so one comparison of the body shows
 * both the choice of route and the decoding. The first two tests share one table, for matches and
 * for misses; the third mounts one router inside another.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include "support/http_client_for_tests.h"
#include "support/running_http_server.h"

namespace {

using orvik::core::Json;
using orvik::http::Request;
using orvik::http::Response;
using orvik::http::Router;
using orvik::testing::http_request;
using orvik::testing::RunningServer;

// Each route answers with its own name and the parameters it received.
orvik::http::Handler answer(std::string name) {
  // The name is captured by value because the handler runs after this function has returned. The
  // coroutine reads it through the lambda, so the stored handler must stay alive until the reply
  // is made.
  return [name](Request& request) -> boost::asio::awaitable<Response> {
    // Starting from an object makes a route without parameters answer {}, as the playbooks case
    // expects.
    Json params = Json::object();
    for (const auto& [key, value] : request.path_params) params[key] = value;
    co_return Response::json(Json{{"route", name}, {"params", params}});
  };
}

// The order matters: "available-playbooks" also fits {workflow_id}, and the first match wins. With
// these two lines swapped, that request would be answered by "workflow".
Router project_routes() {
  Router router;
  router.get("/api/workflows/available-playbooks", answer("playbooks"));
  router.get("/api/workflows/{workflow_id}", answer("workflow"));
  router.del("/api/workflows/{workflow_id}", answer("delete workflow"));
  router.get("/api/projects/{slug}/files/{name}", answer("file"));
  router.put("/api/projects/{slug}/files/{name}", answer("write file"));
  return router;
}

// The path is split at its slashes first and each segment decoded afterwards, so "a%2Fb.md"
// arrives as the single name "a/b.md". The query takes no part in matching and does not end up in
// the last parameter.
TEST(Router, MatchesInRegistrationOrderWithDecodedSegments) {
  RunningServer running(project_routes());
  struct Case {
    std::string method;
    std::string target;
    Json expected;
  };
  const Case cases[] = {
      {"GET", "/api/workflows/available-playbooks", {{"route", "playbooks"}, {"params", Json::object()}}},
      {"GET", "/api/workflows/acme", {{"route", "workflow"}, {"params", {{"workflow_id", "acme"}}}}},
      {"DELETE", "/api/workflows/acme", {{"route", "delete workflow"}, {"params", {{"workflow_id", "acme"}}}}},
      {"GET", "/api/projects/a.b_c-9/files/spec%20v2.md",
       {{"route", "file"}, {"params", {{"name", "spec v2.md"}, {"slug", "a.b_c-9"}}}}},
      // An encoded slash stays inside its segment instead of splitting the path.
      {"GET", "/api/projects/acme/files/a%2Fb.md",
       {{"route", "file"}, {"params", {{"name", "a/b.md"}, {"slug", "acme"}}}}},
      {"GET", "/api/projects/acme/files/caf%C3%A9.md?raw=1",
       {{"route", "file"}, {"params", {{"name", "caf\xc3\xa9.md"}, {"slug", "acme"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto reply = http_request(running.port(), c.method, c.target);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json(), c.expected);
  }
}

// A path that fits no pattern gives 404; one that fits a pattern, but not for the method used,
// gives 405. A trailing slash counts as a further segment, so "/api/workflows/acme/" is not the
// workflow route.
TEST(Router, AnswersUnknownPathsWith404AndOtherMethodsWith405) {
  RunningServer running(project_routes());
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string detail;
  };
  const Case cases[] = {
      {"GET", "/api/nothing", 404, "Not Found"},
      {"GET", "/api/projects/acme/files/a/b.md", 404, "Not Found"},  // a parameter never spans "/"
      {"GET", "/api/projects//files/x.md", 404, "Not Found"},        // nor matches an empty segment
      {"GET", "/api/workflows/acme/", 404, "Not Found"},
      {"GET", "/", 404, "Not Found"},
      {"POST", "/api/workflows/acme", 405, "Method Not Allowed"},
      {"PATCH", "/api/projects/acme/files/x.md", 405, "Method Not Allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto reply = http_request(running.port(), c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    // Compares the raw text, so the space after the colon is part of what is checked.
    EXPECT_EQ(reply.body, R"({"detail": ")" + c.detail + R"("})");
  }
  const auto wrong_method = http_request(running.port(), "POST", "/api/projects/acme/files/x.md");
  // Allow names the methods registered for this path alone; DELETE exists only on the workflow
  // path and must not appear.
  EXPECT_EQ(wrong_method.header("Allow"), "GET, PUT");
}

TEST(Router, IncludeMountsRoutesUnderAPrefix) {
  Router api;
  api.get("/health", answer("health"));
  Router app;
  app.include("/api", api);
  RunningServer running(std::move(app));
  EXPECT_EQ(http_request(running.port(), "GET", "/api/health").json()["route"], "health");
  // Mounting adds the prefix, giving "/api/health", and leaves no second route at the bare path.
  EXPECT_EQ(http_request(running.port(), "GET", "/health").status, 404);
}

}  // namespace
