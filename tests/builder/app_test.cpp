/*
 * Checks the builder's HTTP behaviour as a client sees it: cross-origin rules, request guards,
 * front-end files next to the API, and the mapping of exceptions to replies. Most tests start a
 * real server through RunningBuilder and send requests to its port, while the last calls the error
 * translation directly. Whether the settings file exists afterwards is the evidence that a save
 * did or did not take place, so tests that share one server across cases have to mind what earlier
 * cases left on disk.
 */
#include "builder/app.h"

#include <gtest/gtest.h>

#include "support/builder_api_fixture.h"
#include "support/http_client_for_tests.h"
#include "support/running_builder.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::testing::HeaderList;
using orvik::testing::http_request;
using orvik::testing::RunningBuilder;
using orvik::testing::write_file;

class BuilderApp : public orvik::testing::BuilderApiTest {};

TEST_F(BuilderApp, OnlyTheDevelopmentFrontEndMayCallAcrossOrigins) {
  const RunningBuilder running(make_app());
  const auto port = running.port();
  struct Case {
    const char* origin;
    bool allowed;
  };
  // An origin is scheme, host and port together. The third entry differs from an allowed one only
  // in its port and the fourth only in its scheme, and both are refused.
  const Case cases[] = {
      {"http://localhost:5174", true},
      {"http://127.0.0.1:5174", true},
      {"http://localhost:5173", false},
      {"https://localhost:5174", false},
      {"http://evil.example", false},
  };
  const std::string setup_body = Json{{"shared_folder", vault().string()}}.dump();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.origin);
    const auto preflight = http_request(port, "OPTIONS", "/api/setup", "",
                                        {{"Origin", test.origin},
                                         {"Access-Control-Request-Method", "POST"},
                                         {"Access-Control-Request-Headers", "content-type,if-match"}});
    EXPECT_EQ(preflight.status, test.allowed ? 204 : 403);
    // An allowed origin is echoed back exactly; for the others the header must be absent, not
    // merely different.
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"),
              test.allowed ? std::optional<std::string>(test.origin) : std::nullopt);

    // A plain read is answered with 200 whatever the origin. Without the allow header, though, a
    // browser withholds the reply from the calling page.
    const auto read = http_request(port, "GET", "/api/setup/status", "", {{"Origin", test.origin}});
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.header("Access-Control-Allow-Origin").has_value(), test.allowed);

    // An allowed case leaves the file behind, so it is removed before each save. Otherwise the
    // existence check below would see the file of an earlier case.
    fs::remove_all(config_file());
    const auto save = http_request(port, "POST", "/api/setup", setup_body,
                                   {{"Origin", test.origin}, {"Content-Type", "application/json"}});
    // Unlike the read, a save from a foreign origin is refused by the server itself, because a
    // browser that hides the reply would not undo the write.
    EXPECT_EQ(save.status, test.allowed ? 200 : 403) << save.body;
    EXPECT_EQ(fs::exists(config_file()), test.allowed);
  }
}

TEST_F(BuilderApp, TheLoopbackGuardsOfTheOperatorHoldHereToo) {
  const RunningBuilder running(make_app());
  const auto port = running.port();
  const std::string body = Json{{"shared_folder", vault().string()}}.dump();
  struct Case {
    const char* name;
    HeaderList headers;
    std::string body;
    int status;
  };
  // Each request breaks one rule and is otherwise in order, so the status shows which guard
  // answered. The oversized body is valid JSON with 5 * 1024 * 1024 = 5,242,880 filler characters,
  // and "[]" parses but is not an object.
  const Case cases[] = {
      {"a foreign Host", {{"Host", "evil.example:" + std::to_string(port)}, {"Content-Type", "application/json"}},
       body, 421},
      {"a form post", {{"Content-Type", "text/plain"}}, body, 415},
      {"a body beyond the limit", {{"Content-Type", "application/json"}},
       R"({"shared_folder": ")" + std::string(5 * 1024 * 1024, 'x') + R"("})", 413},
      {"not an object", {{"Content-Type", "application/json"}}, "[]", 422},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto reply = http_request(port, "POST", "/api/setup", test.body, test.headers);
    EXPECT_EQ(reply.status, test.status) << reply.body;
    // No case may create the file, so it needs no removal between them.
    EXPECT_FALSE(fs::exists(config_file()));
  }
}

TEST_F(BuilderApp, TheFrontEndIsServedAfterTheApi) {
  const fs::path dist = root() / "dist";
  write_file(dist / "index.html", "<p>builder</p>");
  write_file(dist / "assets" / "app.js", "run();");
  // A file placed at the path of an API route. The route has to win, so this text must not show up
  // in the health reply.
  write_file(dist / "api" / "health", "shadowed");
  const RunningBuilder running(make_app(dist));
  const auto port = running.port();
  EXPECT_EQ(http_request(port, "GET", "/").body, "<p>builder</p>");
  EXPECT_EQ(http_request(port, "GET", "/assets/app.js").body, "run();");
  EXPECT_EQ(http_request(port, "GET", "/api/health").body, R"({"status": "ok"})");
  EXPECT_EQ(http_request(port, "GET", "/nothing-here").status, 404);

  // A front-end folder that does not exist must not keep the app from starting; only the page is
  // lost, and the API still answers.
  const RunningBuilder without_front_end(make_app(root() / "missing"));
  EXPECT_EQ(http_request(without_front_end.port(), "GET", "/").status, 404);
  EXPECT_EQ(http_request(without_front_end.port(), "GET", "/api/health").status, 200);
}

TEST_F(BuilderApp, DomainErrorsBecomeTheirAnswers) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    int status;
    Json detail;
  };
  // The dotted field "stages.0.name" turns into the list "body", "stages", 0, "name", with the
  // index as a number. Both write errors name just the file, not its folder; a full disk gets 507
  // and a permission error 500.
  const Case cases[] = {
      {"no settings", std::make_exception_ptr(orvik::builder::ConfigError("No shared folder configured.")), 500,
       "Builder not configured: No shared folder configured."},
      {"a field rule", std::make_exception_ptr(orvik::core::ValidationError("stages.0.name", "Field required")), 422,
       Json::array({{{"loc", {"body", "stages", 0, "name"}}, {"msg", "Field required"}, {"type", "value_error"}}})},
      {"not found", std::make_exception_ptr(orvik::core::NotFoundError("/x", "Missing /x")), 404, "Missing /x"},
      {"invalid input", std::make_exception_ptr(orvik::core::InvalidInputError("bad")), 400, "bad"},
      {"a full disk",
       std::make_exception_ptr(orvik::core::WriteError("/v/workflows/a/workflow.md",
                                                       std::make_error_code(std::errc::no_space_on_device))),
       507, "Could not write 'workflow.md': No space left on device"},
      {"another write failure",
       std::make_exception_ptr(orvik::core::WriteError("/v/workflows/a/workflow.md",
                                                       std::make_error_code(std::errc::permission_denied))),
       500, "Could not write 'workflow.md': Permission denied"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto answer = orvik::builder::translate_domain_error(test.error);
    // The answer is dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, test.status);
    // Comparing parsed JSON keeps the spacing of the body out of the test.
    EXPECT_EQ(Json::parse(answer->body), (Json{{"detail", test.detail}}));
  }
  // An exception outside the known domain errors yields no answer instead of a made-up one.
  EXPECT_FALSE(orvik::builder::translate_domain_error(std::make_exception_ptr(std::runtime_error("?"))));
}

}  // namespace
