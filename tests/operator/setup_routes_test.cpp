/*
 * Runs the setup wizard's routes, status, save and settings, over HTTP against an application
 * whose home folder and search path lie in the test's temporary folder. The tests compare three
 * views that must agree: the reply, the bytes of the configuration file, and the choices the
 * running application holds. Several delete the file and repeat a request, so that a needless
 * write shows as the file coming back. The second fixture adds a project and a fake agent CLI, to
 * see which path and model a stage run gets after a change.
 */
#include "operator/setup_routes.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/json_text.h"
#include "project/project_model.h"
#include "setup/setup_checks.h"
#include "support/build_tree_for_tests.h"
#include "support/fake_programs.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"
#include "support/sample_workflow.h"
#include "support/scoped_environment.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_resolver.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::testing::http_request;
using orvik::testing::HttpConnection;
using orvik::testing::keys_of;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::RunningApp;
using orvik::testing::ScopedEnvironment;
using orvik::testing::write_file;
using orvik::testing::write_program;

const std::string SETUP_HINT = "See setup-claude: " + std::string(orvik::setup::SETUP_CLAUDE_URL);
const std::string KNOWLEDGE_HINT =
    "Set the 'lorebank folder' in the setup wizard to your local clone (the folder you git pull). "
    "That's the most reliable option.";

// Builds the object expected for one check in a status reply. A nullptr argument becomes JSON
// null, so a passing check is written with null for both the error and the hint.
Json check(const char* name, bool ok, Json value, Json error, Json hint) {
  return Json{{"name", name}, {"ok", ok}, {"resolved_value", value}, {"error", error}, {"recovery_hint", hint}};
}

// The application with a home folder and a search path of the test's own,
// holding only the fake programs a test puts there.
class SetupRoutes : public orvik::testing::OperatorApiTest {
 protected:
  fs::path home() const { return root() / "home"; }
  fs::path bin() const { return root() / "bin"; }

  // Writes the two files that make a folder count as a lorebank clone in these tests, and hands
  // the folder back so that a call can initialise a path.
  fs::path make_repository(const fs::path& folder) const {
    write_file(folder / "claude-ai/prompts.md", "# Prompts\n");
    write_file(folder / "skills/setup-claude/SKILL.md", "x\n");
    return folder;
  }

  // A failed status is reported with EXPECT, not ASSERT: the ASSERT macros return without a value
  // and so do not compile in a function that returns Json.
  Json status(std::uint16_t port) const {
    const auto reply = http_request(port, "GET", "/api/onboarding/status");
    EXPECT_EQ(reply.status, 200);
    return reply.json();
  }

  Json config_json() const { return Json::parse(read_file(config_file())); }

  // These members are initialised while the fixture is constructed, before SetUp, so root() must
  // already be valid then. Programs and settings of the machine the tests run on would otherwise
  // decide the outcome of the checks.
  ScopedEnvironment home_variable{"HOME", (root() / "home").string()};
  ScopedEnvironment path_variable{"PATH", (root() / "bin").string()};
  ScopedEnvironment no_repository_variable{orvik::setup::KNOWLEDGE_REPO_ENV, std::nullopt};
};

TEST_F(SetupRoutes, WithoutConfigurationTheStatusReportsEveryCheckAndSuggestsAClone) {
  const fs::path claude = write_program(bin() / "claude", orvik::testing::PRINTS_VERSION);
  write_program(bin() / "git", orvik::testing::prints_name("Ana Müller"));
  // No configuration names this clone; the status has to find it by itself under the home folder.
  const fs::path clone = make_repository(home() / "code/lorebank");
  const RunningApp running(make_app());

  const Json answer = status(running.port());
  // The keys are compared as a vector, so their order counts as well as their names.
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"configured", "saved", "checks"}));
  EXPECT_EQ(keys_of(answer["checks"]),
            (std::vector<std::string>{"claude", "vault", "display_name", "obsidian", "knowledge_repo"}));
  EXPECT_EQ(answer["configured"], false);
  EXPECT_EQ(answer["saved"], nullptr);
  const Json& checks = answer["checks"];
  EXPECT_EQ(checks["claude"], check("claude binary", true, claude.string() + " (2.1.0 (Claude Code))", nullptr, nullptr));
  EXPECT_EQ(keys_of(checks["claude"]),
            (std::vector<std::string>{"name", "ok", "resolved_value", "error", "recovery_hint"}));
  EXPECT_EQ(checks["vault"], check("orvik-vault", false, nullptr, "Vault path not set",
                                   "Pick your local orvik-vault folder in the wizard."));
  EXPECT_EQ(checks["display_name"], check("display name", true, "Ana Müller", nullptr, nullptr));
  EXPECT_EQ(checks["obsidian"], check("Obsidian vault", false, nullptr, "Vault root not configured yet", nullptr));
  // Failed, but carrying the clone the wizard pre-fills.
  EXPECT_EQ(checks["knowledge_repo"],
            check("knowledge repo", false, clone.string(),
                  "Could not locate lorebank. Expected a clone at your vault's _system/repos/lorebank, set the "
                  "`knowledge_repo` key in config.json, or set WORKFLOW_OPERATOR_KNOWLEDGE_REPO to the repo path.",
                  KNOWLEDGE_HINT));
  // Asking for the status, even with a clone to suggest, must not create a configuration.
  EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(SetupRoutes, ASavedWizardShowsInTheNextStatusWithPassingChecks) {
  const fs::path claude = write_program(bin() / "claude", orvik::testing::PRINTS_VERSION);
  write_program(bin() / "git", orvik::testing::prints_name("Ana"));
  fs::create_directories(vault() / "projects");
  const fs::path clone = make_repository(root() / "lorebank");
  // The registered Obsidian vault is root(), not vault(), and the check further down must report
  // this registered folder.
  write_file(home() / ".config/obsidian/obsidian.json",
             R"({"vaults": {"a1": {"path": ")" + root().string() + R"("}}})");
  const RunningApp running(make_app());

  const Json body{{"claude_binary", claude.string()}, {"vault_root", vault().string()},
                  {"display_name", "  Ana Müller "}, {"knowledge_repo", clone.string()}};
  EXPECT_EQ(post_json(running.port(), "/api/onboarding/save", body.dump()).status, 204);
  EXPECT_EQ(read_file(config_file()), "{\n  \"claude_binary\": \"" + claude.string() + "\",\n  \"vault_root\": \"" +
                                          vault().string() + "\",\n  \"display_name\": \"Ana M\\u00fcller\",\n" +
                                          "  \"knowledge_repo\": \"" + clone.string() + "\"\n}\n");

  const Json answer = status(running.port());
  EXPECT_EQ(answer["configured"], true);
  EXPECT_EQ(answer["saved"], (Json{{"claude_binary", claude.string()}, {"vault_root", vault().string()},
                                   {"display_name", "Ana Müller"}, {"knowledge_repo", clone.string()}}));
  EXPECT_EQ(keys_of(answer["saved"]),
            (std::vector<std::string>{"claude_binary", "vault_root", "display_name", "knowledge_repo"}));
  for (const char* name : {"claude", "vault", "display_name", "obsidian", "knowledge_repo"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(answer["checks"][name]["ok"], true) << answer["checks"][name];
  }
  EXPECT_EQ(answer["checks"]["obsidian"]["resolved_value"], root().string());
  EXPECT_EQ(answer["checks"]["knowledge_repo"]["resolved_value"], clone.string());
  // A saved knowledge repository is never replaced by a suggestion.
  make_repository(home() / "code/lorebank");
  // The saved clone now lacks one of the files make_repository writes, while the new clone under
  // the home folder is whole and lies where the first test's suggestion came from. The saved path
  // must still win.
  fs::remove_all(clone / "skills");
  EXPECT_EQ(status(running.port())["checks"]["knowledge_repo"]["resolved_value"], clone.string());
}

TEST_F(SetupRoutes, SavingStoresTrimmedTextsAndAnIdenticalSaveWritesNothing) {
  const RunningApp running(make_app());
  struct Case {
    const char* name;
    Json body;
    std::string expected_file;
  };
  // A blank name is stored as "Unknown". A repository that is blank, absent or null leaves its key
  // out of the file. Paths are stored as they came: " /bin/claude" keeps its leading blank.
  const std::vector<Case> cases{
      {"blank name and repository",
       {{"claude_binary", "/bin/claude"}, {"vault_root", "/vault"}, {"display_name", "   "}, {"knowledge_repo", "   "}},
       "{\n  \"claude_binary\": \"/bin/claude\",\n  \"vault_root\": \"/vault\",\n  \"display_name\": \"Unknown\"\n}\n"},
      {"repository absent, paths untrimmed",
       {{"claude_binary", " /bin/claude"}, {"vault_root", "/vault"}, {"display_name", "Ana"}},
       "{\n  \"claude_binary\": \" /bin/claude\",\n  \"vault_root\": \"/vault\",\n  \"display_name\": \"Ana\"\n}\n"},
      {"repository null", {{"claude_binary", "/bin/claude"}, {"vault_root", "/vault"}, {"display_name", "Bo"}, {"knowledge_repo", nullptr}},
       "{\n  \"claude_binary\": \"/bin/claude\",\n  \"vault_root\": \"/vault\",\n  \"display_name\": \"Bo\"\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(post_json(running.port(), "/api/onboarding/save", c.body.dump()).status, 204);
    EXPECT_EQ(read_file(config_file()), c.expected_file);
    // The same choices again: nothing to write, so the removed file stays away.
    fs::remove(config_file());
    // With the file gone, only the choices the application holds can tell that this save changes
    // nothing.
    EXPECT_EQ(post_json(running.port(), "/api/onboarding/save", c.body.dump()).status, 204);
    EXPECT_FALSE(fs::exists(config_file()));
  }
  // Unlike the repository, the vault and the name may not be absent; the request is refused, not
  // filled with defaults.
  const auto refused = post_json(running.port(), "/api/onboarding/save", R"({"claude_binary": "/bin/claude"})");
  EXPECT_EQ(refused.status, 422);
}

TEST_F(SetupRoutes, SettingsNeedAConfigurationAndABlankModelRemovesTheKey) {
  {
    // The enclosing block ends this application before the configuration is saved below, so the
    // second one starts with it in place.
    const RunningApp running(make_app());
    for (const auto& [method, body] : {std::pair{"GET", ""}, std::pair{"PUT", R"({"model": "opus"})"}}) {
      SCOPED_TRACE(method);
      const auto reply = http_request(running.port(), method, "/api/settings", body,
                                      {{"Content-Type", "application/json"}});
      EXPECT_EQ(reply.status, 409);
      EXPECT_EQ(reply.json(), (Json{{"detail", "Onboarding not complete"}}));
    }
  }
  write_program(bin() / "claude", orvik::testing::PRINTS_VERSION);
  save_config(bin() / "claude");
  const RunningApp running(make_app());
  EXPECT_EQ(http_request(running.port(), "GET", "/api/settings").body, R"({"model": null})");

  // The model is trimmed before it is stored, as the file and the next reply both show.
  EXPECT_EQ(post_json(running.port(), "/api/settings", R"({"model": " opus "})", "PUT").status, 204);
  EXPECT_EQ(config_json()["model"], "opus");
  EXPECT_EQ(http_request(running.port(), "GET", "/api/settings").body, R"({"model": "opus"})");

  fs::remove(config_file());
  EXPECT_EQ(post_json(running.port(), "/api/settings", R"({"model": "opus"})", "PUT").status, 204);
  EXPECT_FALSE(fs::exists(config_file())) << "the unchanged model was written";

  // A blank model does change the stored one, so this request writes. The file was deleted just
  // before, so the other three members come from what the application holds, not from the disk.
  EXPECT_EQ(post_json(running.port(), "/api/settings", R"({"model": "  "})", "PUT").status, 204);
  EXPECT_EQ(keys_of(config_json()), (std::vector<std::string>{"claude_binary", "vault_root", "display_name"}));
  EXPECT_EQ(http_request(running.port(), "GET", "/api/settings").body, R"({"model": null})");
}

// The model is one argument of the agent's command line: a leading "-" would
// make it an option, a control character no model name.
TEST_F(SetupRoutes, AModelThatIsNoModelNameIsRefusedAndNotStored) {
  write_program(bin() / "claude", orvik::testing::PRINTS_VERSION);
  save_config(bin() / "claude");
  const RunningApp running(make_app());
  ASSERT_EQ(post_json(running.port(), "/api/settings", R"({"model": "opus"})", "PUT").status, 204);
  const std::string before = read_file(config_file());
  const std::string control = "The model setting must not hold control characters";
  const std::string dash = "The model setting must not start with '-'";
  // The models as JSON text: escapes stand for the characters.
  const std::pair<const char*, std::string> cases[] = {
      {R"(opus\n--dangerously-skip-permissions)", control},
      {R"(op\u0000us)", control},
      {R"(son\u0085net)", control},
      {"--dangerously-skip-permissions", dash},
      {" -p", dash},
  };
  for (const auto& [model, message] : cases) {
    SCOPED_TRACE(model);
    const auto reply = post_json(running.port(), "/api/settings",
                                 std::string(R"({"model": ")") + model + "\"}", "PUT");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json(), (Json{{"detail", message}}));
    EXPECT_EQ(read_file(config_file()), before);
  }
  // The refusals must leave the model in the running application alone too, not just the file.
  EXPECT_EQ(http_request(running.port(), "GET", "/api/settings").body, R"({"model": "opus"})");
  // A hyphen inside a name is as before.
  EXPECT_EQ(
      post_json(running.port(), "/api/settings", R"({"model": "claude-opus-4"})", "PUT").status,
      204);
}

TEST_F(SetupRoutes, AStaleAgentPathIsRepairedAtStartUpAndOnStatusOnce) {
  const fs::path claude = write_program(bin() / "claude", orvik::testing::PRINTS_VERSION);
  save_config(root() / "gone/claude");
  // The saved path names no file, so the start has to look for the agent again and finds the one
  // in bin, the single folder on PATH. The configuration must be saved before this line for the
  // start to see the stale path.
  const RunningApp running(make_app());
  EXPECT_EQ(config_json()["claude_binary"], claude.string());

  // The CLI updates itself into another place and removes the old one.
  const fs::path updated = write_program(home() / ".local/bin/claude", orvik::testing::PRINTS_VERSION);
  // From here on the agent is left only under .local/bin in the home folder, which PATH does not
  // name, so a search of PATH alone would not find it.
  fs::remove(claude);
  const Json answer = status(running.port());
  EXPECT_EQ(answer["saved"]["claude_binary"], updated.string());
  EXPECT_EQ(answer["checks"]["claude"]["resolved_value"], updated.string() + " (2.1.0 (Claude Code))");
  EXPECT_EQ(config_json()["claude_binary"], updated.string());

  // The path held in memory is valid now. Deleting the file makes a second repair visible, since
  // it would write the file again.
  fs::remove(config_file());
  EXPECT_EQ(status(running.port())["saved"]["claude_binary"], updated.string());
  EXPECT_FALSE(fs::exists(config_file())) << "a second status repaired again";
}

TEST_F(SetupRoutes, TheRepairKeepsAPathThatHoldsASpaceAndParenthesisWhole) {
  // The check's display form is the path followed by the version in parentheses. Here that gives
  // "tools (x86)/claude (2.1.0 (Claude Code))" at the end; cutting it at the first " (" would
  // leave just "tools", so the repair must store the path itself.
  const fs::path tools = root() / "tools (x86)";
  const fs::path claude = write_program(tools / "claude", orvik::testing::PRINTS_VERSION);
  // Replaces the fixture's PATH for this test. As a local declared before the application, it is
  // destroyed after the application and before the fixture's own PATH variable.
  ScopedEnvironment path_with_tools("PATH", tools.string());
  save_config(root() / "gone/claude");
  const RunningApp running(make_app());

  EXPECT_EQ(config_json()["claude_binary"], claude.string());
  const Json answer = status(running.port());
  EXPECT_EQ(answer["saved"]["claude_binary"], claude.string());
  // The front end still gets the display form.
  EXPECT_EQ(answer["checks"]["claude"]["resolved_value"], claude.string() + " (2.1.0 (Claude Code))");
}

// A project whose stage runs start the fake agent CLI.
class SetupRoutesWithAProject : public SetupRoutes {
 protected:
  void SetUp() override {
    // The order matters: the workflow has to be saved before its draft can be loaded, and the
    // project needs the id of the draft's first stage.
    orvik::workflow::save_workflow(vault(), orvik::testing::sample_workflow("acme", "Acme", {"Brief"}));
    const auto stage = orvik::workflow::load_ref("acme@draft", vault()).stages.at(0).id;
    orvik::project::create_project(vault(), "alpha", "Client", stage, "acme@draft");
    write_file(root() / "lorebank/claude-ai/prompts.md", "# Prompts\n");
  }

  // One agent CLI path per name, each the fake CLI under another name.
  fs::path agent(const std::string& name) const {
    // The name goes into the folder, while the file is called "claude" each time. The links lead
    // to the same program, so argv[0] tells which configured path a run was started with.
    const fs::path link = root() / name / "claude";
    // Tests ask for the same name more than once, as make_app does for "first", and create_symlink
    // throws when the link is already there.
    if (!fs::exists(link)) {
      fs::create_directories(link.parent_path());
      fs::create_symlink(FAKE_CLAUDE_PATH, link);
    }
    return link;
  }

  std::unique_ptr<orvik::operator_app::App> make_app() const {
    // The configuration is written first so that the application starts with it. The qualified
    // call below reaches the base fixture's version; an unqualified one would call this method
    // again without end.
    save_config(agent("first"), root() / "lorebank");
    auto app = OperatorApiTest::make_app();
    app->state()->set_permission_mcp_command({PERMISSION_MCP_PATH});
    return app;
  }

  // The argv the agent CLI got for one stage run.
  Json run_stage(std::uint16_t port) const {
    // The reply is a stream of events that ends with the run, so it is read to its close before
    // the invocation file is opened. The file has the same path for each run: read too early, it
    // could still hold the argv of the run before.
    HttpConnection connection(port);
    connection.send_request("POST", "/api/projects/alpha/stage/run", "{}", {{"Content-Type", "application/json"}});
    EXPECT_EQ(connection.read_reply_head().status, 200);
    const std::string events = connection.read_to_close(std::chrono::seconds(20));
    EXPECT_NE(events.find("turn_complete"), std::string::npos) << events;
    return Json::parse(read_file(vault() / "projects/alpha/fake-invocation.json"))["argv"];
  }

  static bool has_model(const Json& argv, const std::string& model) {
    // Written as i + 1 < size() because size() - 1 would wrap around on an empty list. The first
    // "--model" decides, and one without a value after it counts as no model.
    for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
      if (argv[i] == "--model") return argv[i + 1] == model;
    }
    return false;
  }
};

TEST_F(SetupRoutesWithAProject, AfterASaveOrAModelChangeTheNextRunUsesTheNewPathAndModel) {
  const RunningApp running(make_app());
  Json argv = run_stage(running.port());
  EXPECT_EQ(argv[0], agent("first").string());
  EXPECT_FALSE(has_model(argv, "haiku"));

  const Json choices{{"claude_binary", agent("second").string()}, {"vault_root", vault().string()},
                     {"display_name", "Tester"}, {"knowledge_repo", (root() / "lorebank").string()}};
  // The same application keeps running through all three runs, so the new path must reach the next
  // run without a restart.
  EXPECT_EQ(post_json(running.port(), "/api/onboarding/save", choices.dump()).status, 204);
  argv = run_stage(running.port());
  EXPECT_EQ(argv[0], agent("second").string());

  EXPECT_EQ(post_json(running.port(), "/api/settings", R"({"model": "haiku"})", "PUT").status, 204);
  argv = run_stage(running.port());
  // Changing the model must leave the path saved before it in place.
  EXPECT_EQ(argv[0], agent("second").string());
  EXPECT_TRUE(has_model(argv, "haiku")) << argv;
}

TEST_F(SetupRoutesWithAProject, AProbeThatHangsDoesNotHoldUpALiveStream) {
  const fs::path git = write_program(bin() / "git", orvik::testing::HANGS);
  const RunningApp running(make_app());
  // The stream pauses for 200 ms between its two texts, far less than the 5 seconds after which
  // the probe gives up. It can therefore finish while git still hangs, unless the probe blocks the
  // thread that serves it.
  write_file(vault() / "projects/alpha/fake-scenario.json",
             R"([{"init": true}, {"text": "one"}, {"sleep_ms": 200}, {"text": "two"}, {"result": "success"}])");

  // launch::async is needed: a deferred call would start only at get(), so git would not be
  // started by this request while the loop below waits for it.
  auto pending_status = std::async(std::launch::async, [&] {
    return http_request(running.port(), "GET", "/api/onboarding/status");
  });
  // The status request is waiting on git once git has started.
  while (!fs::exists(git.string() + ".child.pid")) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  HttpConnection connection(running.port());
  connection.send_request("POST", "/api/projects/alpha/stage/run", "{}", {{"Content-Type", "application/json"}});
  EXPECT_EQ(connection.read_reply_head().status, 200);
  const std::string events = connection.read_to_close(std::chrono::seconds(20));
  EXPECT_NE(events.find("\"one\""), std::string::npos);
  EXPECT_NE(events.find("\"two\""), std::string::npos);
  EXPECT_NE(events.find("turn_complete"), std::string::npos);
  // The whole stream went by while the probe was still waiting.
  EXPECT_EQ(pending_status.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Blocks until the probe has timed out. The hanging git costs the display name check its result,
  // but the status is still answered.
  const auto reply = pending_status.get();
  EXPECT_EQ(reply.json()["checks"]["display_name"],
            check("display name", false, nullptr, "timed out after 5 seconds",
                  "Configure: `git config --global user.name 'Your Name'`"));
  // The process whose id the fake git left in this file must end as well, so a probe that times
  // out leaves nothing running.
  EXPECT_TRUE(orvik::testing::process_ends(std::stoi(read_file(git.string() + ".child.pid"))));
}

}  // namespace
