/*
 * Checks over HTTP how a new vault is set up and how the demo is entered, restarted and left, with
 * the app running inside the test process. A test prepares files in its temporary folder, serves
 * an app built by make_app and compares the replies with what is on disk. The demo folder and the
 * user's configuration file are separate paths, and the tests follow which of the two the server
 * works with. A fake claude stands in for the agent and leaves a record of how it was called.
 */
#include "operator/demo_routes.h"

#include <gtest/gtest.h>

#include "core/json_text.h"
#include "operator/demo_mode.h"
#include "support/build_tree_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"
#include "support/scoped_environment.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::testing::http_request;
using orvik::testing::HttpConnection;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::RunningApp;
using orvik::testing::ScopedEnvironment;
using orvik::testing::write_file;

// Both environment variables are changed for as long as the fixture lives, so the results do not
// depend on the home folder or repository of whoever runs the tests.
class DemoRoutes : public orvik::testing::OperatorApiTest {
 protected:
  fs::path demo_folder() const { return root() / "data" / "orvik-workflow" / "demo"; }

  // Used in place of the base fixture's app because the demo routes need a demo mode, here tied to
  // a folder below the test's root. Having one does not start the demo: it is inactive until the
  // start route is called.
  std::unique_ptr<orvik::operator_app::App> make_app() const {
    orvik::operator_app::AppOptions options{config_file()};
    options.demo = std::make_shared<orvik::operator_app::DemoMode>(demo_folder(), FAKE_CLAUDE_PATH);
    auto app = orvik::operator_app::create_app(std::nullopt, std::move(options));
    app->state()->set_permission_mcp_command({PERMISSION_MCP_PATH});
    return app;
  }

  // The frames of a run's stream, parsed.
  static std::vector<Json> run_stage(std::uint16_t port, const std::string& slug) {
    // The reply is a stream, so it needs a connection of its own: first the head, then the body
    // until the server closes it, with a limit of 20 seconds.
    HttpConnection connection(port);
    connection.send_request("POST", "/api/projects/" + slug + "/stage/run", "{}",
                            {{"Content-Type", "application/json"}});
    EXPECT_EQ(connection.read_reply_head().status, 200);
    const std::string body = connection.read_to_close(std::chrono::seconds(20));
    std::vector<Json> events;
    // The prefix is 6 characters long. For data: {"a":1} at position 0 the line ends at 13, so 13
    // - 0 - 6 = 7 characters are parsed. Adding 6 moves the next search past this prefix.
    for (std::size_t at = 0; (at = body.find("data: ", at)) != std::string::npos; at += 6) {
      events.push_back(Json::parse(body.substr(at + 6, body.find('\n', at) - at - 6)));
    }
    return events;
  }

  Json status(std::uint16_t port) const {
    return http_request(port, "GET", "/api/onboarding/status").json();
  }

  ScopedEnvironment no_repository_variable{orvik::setup::KNOWLEDGE_REPO_ENV, std::nullopt};
  ScopedEnvironment home_variable{"HOME", (root() / "home").string()};
};

// Follows a newcomer's order: make the vault, save the choices, create a project, run its stage.
// Each step needs the one before, so the replies are asserted and a failure stops the test there.
TEST_F(DemoRoutes, ANewVaultInAnEmptyFolderTakesAProjectThroughARun) {
  const fs::path team_vault = root() / "team-vault";
  fs::create_directories(team_vault);
  const RunningApp running(make_app());

  const auto made = post_json(running.port(), "/api/onboarding/new-vault",
                              Json{{"folder", team_vault.string()}}.dump());
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_EQ(made.json()["workflow_ref"], "translation-job@v1");
  EXPECT_EQ(made.json()["vault_root"], team_vault.string());

  // No knowledge repository is named, yet its check must pass below. It therefore has to be found
  // inside the new vault, under _system/repos/lorebank.
  const Json choices{{"claude_binary", std::string(FAKE_CLAUDE_PATH)},
                     {"vault_root", team_vault.string()},
                     {"display_name", "Ana"},
                     {"knowledge_repo", nullptr}};
  ASSERT_EQ(post_json(running.port(), "/api/onboarding/save", choices.dump()).status, 204);
  const Json checks = status(running.port())["checks"];
  EXPECT_EQ(checks["vault"]["ok"], true);
  EXPECT_EQ(checks["knowledge_repo"]["ok"], true) << checks["knowledge_repo"].dump();

  const auto project = post_json(running.port(), "/api/projects",
                                 R"({"slug": "first-job", "client": "First client",
                                        "workflow_ref": "translation-job@v1"})");
  ASSERT_EQ(project.status, 201) << project.body;
  const auto events = run_stage(running.port(), "first-job");
  ASSERT_FALSE(events.empty());
  // The last frame tells how the run ended; a run that broke off would end with another type or
  // with no frames.
  EXPECT_EQ(events.back()["type"], "turn_complete") << events.back().dump();
  // The agent was pointed at the new repository's reference files.
  const auto invocation =
      Json::parse(read_file(team_vault / "projects" / "first-job" / "fake-invocation.json"));
  const std::string prompt = invocation["argv"][2];
  // The prompt holds the resolved path, so the expected one is made canonical too. Otherwise a
  // temporary folder reached through a link would not match.
  EXPECT_NE(
      prompt.find(
          (fs::canonical(team_vault) / "_system/repos/lorebank/claude-ai/prompts.md").string()),
      std::string::npos)
      << prompt;
}

TEST_F(DemoRoutes, ANewVaultIsRefusedInAFolderThatHoldsOtherFiles) {
  write_file(root() / "busy" / "letter.docx", "not ours");
  const RunningApp running(make_app());
  const auto refused = post_json(running.port(), "/api/onboarding/new-vault",
                                 Json{{"folder", (root() / "busy").string()}}.dump());
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.json()["detail"].get<std::string>().find("already holds files"),
            std::string::npos);
  // The refusal must come before anything is written, so no part of a vault may appear beside the
  // user's file.
  EXPECT_FALSE(fs::exists(root() / "busy" / "workflows"));
}

TEST_F(DemoRoutes, TheDemoIsEnteredStartedAfreshAndLeftWithoutTouchingTheUsersConfiguration) {
  save_config();
  // Taken before the app exists and compared twice: after a setting was changed in the demo, and
  // after the restart and the leaving.
  const std::string own = read_file(config_file());
  const RunningApp running(make_app());
  const auto port = running.port();

  // The extra parentheses keep the commas inside the braces from being read as further arguments
  // of the macro.
  EXPECT_EQ(http_request(port, "GET", "/api/demo").json(),
            (Json{{"active", false}, {"folder", nullptr}}));
  const auto entered = http_request(port, "POST", "/api/demo/start");
  ASSERT_EQ(entered.status, 200) << entered.body;
  EXPECT_EQ(entered.json(), (Json{{"active", true}, {"folder", demo_folder().string()}}));
  EXPECT_EQ(status(port)["saved"]["vault_root"], (demo_folder() / "vault").string());
  EXPECT_EQ(http_request(port, "GET", "/api/projects").json().size(), 2u);

  // A change made in the demo goes to the demo's configuration.
  EXPECT_EQ(post_json(port, "/api/settings", R"({"model": "haiku"})", "PUT").status, 204);
  EXPECT_EQ(read_file(config_file()), own);
  EXPECT_EQ(http_request(port, "GET", "/api/settings").json()["model"], "haiku");

  ASSERT_EQ(http_request(port, "POST", "/api/demo/restart").status, 200);
  // A restart builds the demo anew, so the model chosen before it is gone and the setting is null
  // again.
  EXPECT_EQ(http_request(port, "GET", "/api/settings").json()["model"], nullptr);

  ASSERT_EQ(http_request(port, "POST", "/api/demo/leave").status, 200);
  // After leaving, the server works with the user's vault again, without a restart of the app.
  EXPECT_EQ(status(port)["saved"]["vault_root"], vault().string());
  EXPECT_EQ(http_request(port, "GET", "/api/demo").json()["active"], false);
  // There is no demo left to leave, so a second request is answered as a conflict instead of
  // passing silently.
  EXPECT_EQ(http_request(port, "POST", "/api/demo/leave").status, 409);
  EXPECT_EQ(read_file(config_file()), own);
}

TEST_F(DemoRoutes, ADemoFolderThatCannotBeWrittenIsReportedWithItsPath) {
  // A plain file takes the place of the parent folder, so creating anything below it fails
  // whatever rights the test runs with.
  write_file(root() / "data", "a file where the data folder should be");
  const RunningApp running(make_app());
  const auto refused = http_request(running.port(), "POST", "/api/demo/start");
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.json()["detail"].get<std::string>().find("Cannot set up the demo in " +
                                                             demo_folder().string()),
            std::string::npos)
      << refused.body;
  // A start that failed halfway must not leave the server in the demo.
  EXPECT_EQ(http_request(running.port(), "GET", "/api/demo").json()["active"], false);
}

}  // namespace
