/*
 * Runs the setup endpoints of a live builder over HTTP and checks the replies and the
 * configuration file on disk. A test makes the app, starts it on a port, and may then change that
 * file by hand or through POST /api/setup while the builder keeps running. The expected answers
 * follow the file from one request to the next, so settings kept from start-up would fail here.
 * The environment test sets its variable before the app is made, and there the variable outranks
 * the file.
 */
#include "builder/setup_routes.h"

#include <gtest/gtest.h>

#include "support/builder_api_fixture.h"
#include "support/http_client_for_tests.h"
#include "support/running_builder.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::RunningBuilder;
using orvik::testing::ScopedEnvironment;
using orvik::testing::write_file;

class BuilderSetupRoutes : public orvik::testing::BuilderApiTest {};

TEST_F(BuilderSetupRoutes, HealthAndStatusAnswerWithoutSettingsWhileWorkflowRoutesRefuse) {
  const RunningBuilder running(make_app());
  const auto port = running.port();
  EXPECT_EQ(http_request(port, "GET", "/api/health").body, R"({"status": "ok"})");
  const auto status = http_request(port, "GET", "/api/setup/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.json()["configured"], false);
  // Null stands for no usable saved settings: the same answer is expected below once the file
  // exists but cannot be parsed.
  EXPECT_EQ(status.json()["saved"], nullptr);

  const auto refused = http_request(port, "GET", "/api/workflows");
  EXPECT_EQ(refused.status, 500);
  const std::string message = refused.json()["detail"];
  // rfind with start position 0 can match only at the front, so 0 means the message begins with
  // this text; what follows it is left open.
  EXPECT_EQ(message.rfind("Builder not configured: No shared folder configured.", 0), 0u) << message;

  write_file(config_file(), "{broken");
  const auto damaged = http_request(port, "GET", "/api/workflows");
  EXPECT_EQ(damaged.status, 500);
  EXPECT_EQ(damaged.json()["detail"].get<std::string>().rfind(
                "Builder not configured: Could not parse " + config_file().string() + ": ", 0),
            0u)
      << damaged.body;
  EXPECT_EQ(http_request(port, "GET", "/api/health").status, 200);
  EXPECT_EQ(http_request(port, "GET", "/api/setup/status").json()["saved"], nullptr);
}

TEST_F(BuilderSetupRoutes, SavingNeedsASharedFolderAndAnswersTheFreshStatus) {
  const RunningBuilder running(make_app());
  const auto port = running.port();
  struct Refused {
    const char* name;
    const char* body;
  };
  // Blank, empty, null and absent all count as no folder. In the raw string \t is a JSON escape,
  // so the server decodes a real tab; the last body shows that a repository alone is not enough.
  const Refused refused[] = {
      {"only spaces", R"({"shared_folder": "   \t"})"},
      {"empty", R"({"shared_folder": ""})"},
      {"null", R"({"shared_folder": null})"},
      {"missing", R"({"knowledge_repo": "/repo"})"},
  };
  for (const auto& test : refused) {
    SCOPED_TRACE(test.name);
    const auto reply = post_json(port, "/api/setup", test.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json(), detail("shared_folder is required"));
    EXPECT_FALSE(fs::exists(config_file()));
  }

  // A folder that does not exist is saved all the same and shows as failing.
  const std::string gone = (root() / "gone").string();
  // The added spaces must be trimmed before saving: the check and the saved value below both hold
  // the bare path.
  const auto saved_missing = post_json(port, "/api/setup", Json{{"shared_folder", " " + gone + " "}}.dump());
  EXPECT_EQ(saved_missing.status, 200);
  EXPECT_EQ(saved_missing.json()["configured"], false);
  EXPECT_EQ(saved_missing.json()["checks"]["shared_folder"]["error"], gone + " does not exist");
  EXPECT_EQ(saved_missing.json()["saved"], (Json{{"shared_folder", gone}, {"knowledge_repo", nullptr}}));

  // Saving mends a damaged file and applies to the next request at once.
  fs::create_directories(vault());
  write_file(config_file(), "{broken");
  const auto saved = post_json(port, "/api/setup",
                               Json{{"shared_folder", vault().string()}, {"knowledge_repo", "  "}}.dump());
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.json()["configured"], true);
  // The exact text shows that the blank knowledge_repo is left out of the file rather than stored
  // as an empty string.
  EXPECT_EQ(read_file(config_file()), "{\n  \"shared_folder\": \"" + vault().string() + "\"\n}\n");
  EXPECT_EQ(http_request(port, "GET", "/api/workflows").body, "[]");
}

// A path holding a control character names no folder anyone chose; saved,
// it would only make the lists come out empty without a word.
TEST_F(BuilderSetupRoutes, PathsHoldingControlCharactersAreRefusedAndNotSaved) {
  fs::create_directories(vault());
  const RunningBuilder running(make_app());
  const auto port = running.port();
  const std::string folder = vault().string();
  struct Case {
    Json body;
    std::string message;
  };
  // The NUL needs the explicit length 2, since a plain C string would end before it and append
  // nothing. 0x7f lies above the printable characters, so a check for codes below 0x20 alone would
  // let it through.
  const Case cases[] = {
      {{{"shared_folder", folder + std::string("\0x", 2)}},
       "shared_folder must not hold control characters"},
      {{{"shared_folder", folder + "\nother"}}, "shared_folder must not hold control characters"},
      {{{"shared_folder", folder}, {"knowledge_repo", "/repo\x7f"}},
       "knowledge_repo must not hold control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto reply = post_json(port, "/api/setup", c.body.dump());
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json(), detail(c.message));
    EXPECT_FALSE(fs::exists(config_file()));
  }
}

TEST_F(BuilderSetupRoutes, TheEnvironmentVariableWinsOverTheSavedFolder) {
  orvik::workflow::save_workflow(home() / "team", orvik::testing::sample_workflow("acme", "Acme", {"Intake"}));
  configure();
  ScopedEnvironment variable("WORKFLOW_BUILDER_SHARED_FOLDER", "~/team");
  const RunningBuilder running(make_app());
  const auto status = http_request(running.port(), "GET", "/api/setup/status").json();
  EXPECT_EQ(status["shared_folder_env"], true);
  EXPECT_EQ(status["checks"]["shared_folder"]["resolved_value"], (home() / "team").string());
  // The file's folder is still reported as saved, although the variable decides which folder is
  // used.
  EXPECT_EQ(status["saved"]["shared_folder"], vault().string());
  const auto listed = http_request(running.port(), "GET", "/api/workflows").json();
  // Fatal, because listed[0] must not be read from an empty list. This test stores acme in the
  // team folder, so finding it shows which folder was listed.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], "acme");
}

}  // namespace
