// workflow-operator --demo as a newcomer starts it: a private home folder,
// the real executable, headless.
#include <gtest/gtest.h>

#include <regex>

#include "setup/onboarding.h"
#include "support/access_token_for_tests.h"
#include "support/build_tree_for_tests.h"
#include "support/child_process_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvik::testing::ChildProcess;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::write_file;

// Runs the executable as a separate process whose home lies in the temporary folder. A test starts
// it, reads the port from its first line, talks to it over HTTP, then ends it and looks at the
// disk.
class DemoLaunchTest : public orvik::testing::TempDirTest {
 protected:
  fs::path home() const { return root() / "home"; }
  // The configuration of an ordinary start. The tests watch this path to show that a demo neither
  // creates nor changes it.
  fs::path user_config() const { return home() / ".config" / "workflow-operator" / "config.json"; }
  // Where the demo belongs when XDG_DATA_HOME is unset or empty: the XDG convention then falls
  // back to .local/share in the home folder.
  fs::path default_demo() const { return home() / ".local" / "share" / "orvik-workflow" / "demo"; }

  // Returns without waiting for the server. A test that expects it to run calls serving_port next;
  // one that expects a failed start waits for the exit instead.
  std::unique_ptr<ChildProcess> start_demo(std::vector<std::string> environment) {
    fs::create_directories(home());
    std::vector<std::string> changes = {
        "HOME=" + home().string(),        "WORKFLOW_OPERATOR_HEADLESS=1",
        "WORKFLOW_OPERATOR_FRONTEND_URL", "WORKFLOW_OPERATOR_API_PORT",
        "WORKFLOW_OPERATOR_API_URL",      "WORKFLOW_OPERATOR_KNOWLEDGE_REPO",
        "WORKFLOW_OPERATOR_API_TOKEN",    "XDG_DATA_HOME"};
    // The caller's entries go last, after the bare XDG_DATA_HOME in the list above, so a test can
    // still give that variable a value.
    changes.insert(changes.end(), environment.begin(), environment.end());
    return std::make_unique<ChildProcess>(std::vector<std::string>{OPERATOR_EXECUTABLE, "--demo"},
                                          changes, root() / "stderr.txt");
  }

  // The served port once the address line came; its token is remembered.
  std::uint16_t serving_port(ChildProcess& process) {
    const auto line = process.read_line();
    EXPECT_TRUE(line) << process.error_text();
    // Zero tells the caller that no address came. The tests assert on it before sending a request.
    if (!line) return 0;
    std::smatch match;
    EXPECT_TRUE(std::regex_match(
        *line, match,
        std::regex(R"(Orvik-Workflow serving on http://127\.0\.0\.1:(\d+)/\?token=(\w+))")))
        << *line;
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    // The token variable is handed over without a value, so the address line is where the test
    // learns the token. Its entry is kept in the fixture, so it lasts beyond this call.
    tokens_.emplace_back(std::make_unique<orvik::testing::RememberedAccessToken>(port, match[2]));
    return port;
  }

 private:
  std::vector<std::unique_ptr<orvik::testing::RememberedAccessToken>> tokens_;
};

// Each case starts the demo twice on the same folder: the first start has to set it up, the second
// has to find it as it was left.
TEST_F(DemoLaunchTest, LandsUnderTheUsersDataFolderConfiguredAndReusedOnTheNextStart) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    fs::path folder;
  };
  const Case cases[] = {
      {"XDG_DATA_HOME unset", {}, default_demo()},
      {"XDG_DATA_HOME empty", {"XDG_DATA_HOME="}, default_demo()},
      {"XDG_DATA_HOME set",
       {"XDG_DATA_HOME=" + (root() / "data").string()},
       root() / "data" / "orvik-workflow" / "demo"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    for (const char* round : {"first start", "second start"}) {
      SCOPED_TRACE(round);
      auto process = start_demo(test.environment);
      const auto port = serving_port(*process);
      ASSERT_NE(port, 0);
      const auto status = http_request(port, "GET", "/api/onboarding/status").json();
      // The home folder holds no configuration, so being configured, with the checks for claude
      // and the knowledge repository passing, has to come from what the demo set up itself.
      EXPECT_EQ(status["configured"], true);
      EXPECT_EQ(status["saved"]["vault_root"], (test.folder / "vault").string());
      EXPECT_EQ(status["checks"]["claude"]["ok"], true) << status["checks"]["claude"].dump();
      EXPECT_EQ(status["checks"]["knowledge_repo"]["ok"], true)
          << status["checks"]["knowledge_repo"].dump();
      const auto demo = http_request(port, "GET", "/api/demo").json();
      EXPECT_EQ(demo["active"], true);
      EXPECT_EQ(demo["folder"], test.folder.string());

      const auto projects = http_request(port, "GET", "/api/projects").json();
      ASSERT_TRUE(projects.is_array());
      // A new demo holds two projects. The first start adds my-trial, so the second must list
      // three; two would mean that the folder was set up anew.
      EXPECT_EQ(projects.size(), std::string(round) == "first start" ? 2u : 3u) << projects.dump();
      // What a translator did in the demo is there at the next start.
      if (std::string(round) == "first start") {
        const auto made = post_json(port, "/api/projects",
                                    R"({"slug": "my-trial", "client": "Trial client",
                                           "workflow_ref": "translation-job@v1"})");
        EXPECT_EQ(made.status, 201) << made.body;
      }
      process->signal(SIGTERM);
      // A normal exit with code 0 is required, and waiting for it keeps two operators from sharing
      // the demo folder when the next round starts.
      EXPECT_EQ(process->wait(), 0) << process->error_text();
    }
    EXPECT_TRUE(fs::is_directory(test.folder / "vault" / "projects" / "my-trial"));
    EXPECT_FALSE(fs::exists(user_config())) << "the user's configuration was created";
    // The first two cases use the same default folder. Left in place, my-trial would make the
    // second case find three projects at its first start.
    fs::remove_all(test.folder);
  }
}

TEST_F(DemoLaunchTest, LeavesTheUsersOwnConfigurationAsItWas) {
  const std::string own =
      "{\n  \"claude_binary\": \"/opt/claude\",\n  \"vault_root\": \"/srv/vault\",\n  "
      "\"display_name\": \"Ana\"\n}\n";
  write_file(user_config(), own);
  // Content alone would not show a file rewritten with the same bytes, so the time of the last
  // write is compared as well.
  const auto before = fs::last_write_time(user_config());
  auto process = start_demo({});
  const auto port = serving_port(*process);
  ASSERT_NE(port, 0);
  // The user's file says Ana, so this name shows that the demo's own configuration is in force.
  EXPECT_EQ(http_request(port, "GET", "/api/onboarding/status").json()["saved"]["display_name"],
            "Demo translator");
  // Changing a setting makes the operator save its configuration, which is the moment the user's
  // file could be overwritten.
  EXPECT_EQ(post_json(port, "/api/settings", R"({"model": "haiku"})", "PUT").status, 204);
  process->signal(SIGTERM);
  EXPECT_EQ(process->wait(), 0) << process->error_text();
  EXPECT_EQ(read_file(user_config()), own);
  EXPECT_EQ(fs::last_write_time(user_config()), before);
}

TEST_F(DemoLaunchTest, ADemoFolderThatCannotBeWrittenStopsWithAClearError) {
  // A file where the data folder should be: nothing can be made below it.
  write_file(root() / "data", "not a folder");
  auto process = start_demo({"XDG_DATA_HOME=" + (root() / "data").string()});
  // No signal is sent: the process has to give up by itself with code 1. Its error text is read
  // after the exit.
  EXPECT_EQ(process->wait(), 1);
  const std::string error = process->error_text();
  EXPECT_NE(error.find("Orvik-Workflow could not start the demo: Cannot set up the demo in " +
                       (root() / "data" / "orvik-workflow" / "demo").string()),
            std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(user_config()));
}

}  // namespace
