#include "operator/vault_routes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "agent/git_program.h"
#include "core/json_text.h"
#include "operator/app.h"
#include "setup/onboarding.h"
#include "support/http_client_for_tests.h"
#include "support/running_operator.h"
#include "support/sample_workflow.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::RunningApp;
using orvik::testing::ScopedEnvironment;
using orvik::testing::write_file;

const char* const kProject = "acme-brief";

// Two translators' vaults: clones of one bare repository (the team's
// remote), the vault a folder inside each work tree. Git sees no identity
// of the machine's own: Alice's clone has only an e-mail, Bob's nothing.
class VaultRoutes : public orvik::testing::TempDirTest {
 protected:
  void SetUp() override {
    write_file(root() / "gitconfig", "");
    git(root(), {"init", "-q", "--bare", "-b", "main", "remote.git"});
    git(root(), {"init", "-q", "-b", "main", "alice"});
    git(alice(), {"config", "user.email", "alice@example.com"});
    orvik::workflow::save_workflow(
        alice_vault(),
        orvik::testing::sample_workflow("acme", "Acme", {"Intake", "Draft", "Review"}));
    orvik::workflow::publish(alice_vault() / "workflows" / "acme");
    write_file(alice_vault() / "projects" / kProject / "index.md",
               "---\ntags: [ai-translator-project]\nclient: Acme\nphase: stg::01-intake\n"
               "phase_entered: 2026-12-01\nworkflow_ref: acme@v1\n---\n# Acme\n");
    git(alice(), {"add", "-A"});
    git(alice(), {"-c", "user.name=Setup", "commit", "-q", "-m", "Team vault"});
    git(alice(), {"remote", "add", "origin", (root() / "remote.git").string()});
    git(alice(), {"push", "-q", "-u", "origin", "main"});
    git(root(), {"clone", "-q", (root() / "remote.git").string(), "bob"});
    write_config("alice.json", alice_vault(), "Alice Jones");
    write_config("bob.json", root() / "bob" / "vault", "Bob Stone");
  }

  fs::path alice() const { return root() / "alice"; }
  fs::path alice_vault() const { return alice() / "vault"; }
  fs::path bob() const { return root() / "bob"; }
  fs::path project_of(const fs::path& clone) const {
    return clone / "vault" / "projects" / kProject;
  }

  std::string git(const fs::path& where, std::vector<std::string> arguments) const {
    const auto outcome =
        orvik::agent::run_git({where, std::move(arguments), {}, std::chrono::seconds(30)});
    EXPECT_TRUE(outcome.succeeded()) << outcome.explanation();
    return outcome.output;
  }
  std::string head(const fs::path& clone) const { return git(clone, {"rev-parse", "HEAD"}); }

  void write_config(const std::string& name, const fs::path& vault,
                    const std::string& display_name) const {
    orvik::setup::write_config({"/usr/bin/claude", vault, display_name, std::nullopt, std::nullopt},
                               root() / name);
  }
  std::unique_ptr<orvik::operator_app::App> operator_for(const std::string& config) const {
    return orvik::operator_app::create_app(std::nullopt,
                                           orvik::operator_app::AppOptions{root() / config});
  }

  static std::string approve(std::uint16_t port, const std::string& summary) {
    const auto reply = post_json(port, std::string("/api/projects/") + kProject + "/approve",
                                 Json{{"summary", summary}}.dump());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.body;
  }
  static Json get(std::uint16_t port, const std::string& target, int status = 200) {
    const auto reply = http_request(port, "GET", target);
    EXPECT_EQ(reply.status, status) << target << ": " << reply.body;
    return reply.json();
  }
  static Json sync(std::uint16_t port, int status = 200) {
    const auto reply = post_json(port, "/api/vault/sync", "");
    EXPECT_EQ(reply.status, status) << reply.body;
    return reply.json();
  }

  // No identity or hooks of the machine reach these repositories.
  ScopedEnvironment global_config_{"GIT_CONFIG_GLOBAL", (root() / "gitconfig").string()};
  ScopedEnvironment no_system_config_{"GIT_CONFIG_NOSYSTEM", "1"};
};

TEST_F(VaultRoutes, AnApprovalIsOneCommitOfTheProjectThatASyncCarriesToTheOtherVault) {
  // The user's own staged file, and a transcript the agent left.
  write_file(alice_vault() / "elsewhere.md", "staged by hand\n");
  git(alice(), {"add", "vault/elsewhere.md"});
  write_file(project_of(alice()) / ".history" / "stg::01-intake.jsonl", "{}\n");
  const std::string before = head(alice());
  {
    const RunningApp running(operator_for("alice.json"));
    approve(running.port(), "Intake reviewed");

    // The timeline waits for the commit queued before it.
    const Json timeline = get(running.port(), "/api/projects/acme-brief/timeline");
    ASSERT_EQ(timeline.size(), 2u);
    EXPECT_EQ(timeline[0]["message"],
              "acme-brief: approve 01-intake → 02-draft\n\nIntake reviewed");
    EXPECT_EQ(timeline[0]["author"], "Alice Jones");
    EXPECT_EQ(timeline[0]["files"], Json::array({"events.md", "index.md"}));
    EXPECT_TRUE(std::regex_match(timeline[0]["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(timeline[1]["message"], "Team vault");

    const std::string commit = timeline[0]["commit"];
    EXPECT_EQ(git(alice(), {"rev-parse", "HEAD^"}), before);
    EXPECT_EQ(git(alice(), {"log", "-1", "--format=%an <%ae>", commit}),
              "Alice Jones <alice@example.com>\n");
    EXPECT_EQ(git(alice(), {"diff-tree", "-r", "--no-commit-id", "--name-only", commit}),
              "vault/projects/acme-brief/events.md\nvault/projects/acme-brief/index.md\n");
    // What the user staged is still staged, and nothing of the project is.
    EXPECT_EQ(git(alice(), {"diff", "--cached", "--name-only"}), "vault/elsewhere.md\n");
    EXPECT_EQ(git(alice(), {"status", "--porcelain", "--", "vault/projects"}),
              "?? vault/projects/acme-brief/.history/\n");

    const Json changes =
        get(running.port(), "/api/projects/acme-brief/timeline/" + commit.substr(0, 10));
    EXPECT_EQ(changes["commit"], commit);
    ASSERT_EQ(changes["files"].size(), 2u);
    EXPECT_EQ(changes["files"][0]["path"], "events.md");
    EXPECT_EQ(changes["files"][0]["status"], "added");
    EXPECT_TRUE(changes["files"][0]["before"].is_null());
    EXPECT_EQ(changes["files"][1]["status"], "modified");
    EXPECT_NE(changes["files"][1]["before"].get<std::string>().find("phase: stg::01-intake"),
              std::string::npos);
    EXPECT_EQ(changes["files"][1]["after"], read_file(project_of(alice()) / "index.md"));

    Json status = get(running.port(), "/api/vault/status");
    EXPECT_EQ(status["branch"], "main");
    EXPECT_EQ(status["upstream"], "origin/main");
    EXPECT_EQ(status["ahead"], 1);
    EXPECT_EQ(status["behind"], 0);
    EXPECT_EQ(status["syncing"], false);
    EXPECT_EQ(sync(running.port())["result"], "pushed");
    EXPECT_EQ(get(running.port(), "/api/vault/status")["ahead"], 0);
  }
  const RunningApp running(operator_for("bob.json"));
  EXPECT_EQ(get(running.port(), "/api/vault/status")["behind"], 0);  // not fetched yet
  EXPECT_EQ(sync(running.port())["result"], "pulled");
  const Json projects = get(running.port(), "/api/projects");
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["phase"], "stg::02-draft");
  EXPECT_EQ(head(bob()), head(alice()));
}

TEST_F(VaultRoutes, ASyncThatMeetsAConflictChangesNothingAndNamesTheFiles) {
  const auto save = [](std::uint16_t port, const std::string& text) {
    const auto reply = post_json(port, "/api/projects/acme-brief/files/brief.md",
                                 Json{{"content", text}}.dump(), "PUT");
    EXPECT_EQ(reply.status, 204) << reply.body;
  };
  {
    const RunningApp running(operator_for("alice.json"));
    save(running.port(), "Alice's brief\n");
    EXPECT_EQ(sync(running.port())["result"], "pushed");
  }
  const RunningApp running(operator_for("bob.json"));
  save(running.port(), "Bob's brief\n");
  const Json timeline = get(running.port(), "/api/projects/acme-brief/timeline");
  EXPECT_EQ(timeline[0]["message"], "acme-brief: save brief.md");
  EXPECT_EQ(git(bob(), {"log", "-1", "--format=%an <%ae>|%cn <%ce>"}),
            "Bob Stone <bob-stone@orvik.local>|Bob Stone <bob-stone@orvik.local>\n");
  const std::string bob_head = head(bob());
  const std::string bob_status = git(bob(), {"status", "--porcelain"});

  const Json answer = sync(running.port(), 409);
  EXPECT_EQ(answer["error"], "sync_conflict");
  EXPECT_EQ(answer["conflicts"], Json::array({"projects/acme-brief/brief.md"}));
  EXPECT_EQ(answer["status"]["ahead"], 1);
  EXPECT_EQ(answer["status"]["behind"], 1);
  EXPECT_EQ(head(bob()), bob_head);
  EXPECT_EQ(git(bob(), {"status", "--porcelain"}), bob_status);
  EXPECT_EQ(read_file(project_of(bob()) / "brief.md"), "Bob's brief\n");
  EXPECT_FALSE(fs::exists(bob() / ".git" / "rebase-merge"));
}

TEST_F(VaultRoutes, ACommitThatGitRefusesLeavesTheApprovalDoneAndIsReportedOnce) {
  const fs::path hook = alice() / ".git" / "hooks" / "pre-commit";
  write_file(hook, "#!/bin/sh\necho 'no commits today' >&2\nexit 1\n");
  ::chmod(hook.c_str(), 0755);
  const std::string before = head(alice());
  const RunningApp running(operator_for("alice.json"));
  EXPECT_EQ(approve(running.port(), "Done"), R"({"advanced_to": "stg::02-draft"})");
  EXPECT_EQ(get(running.port(), "/api/projects/acme-brief")["phase"], "stg::02-draft");
  const Json status = get(running.port(), "/api/vault/status");
  EXPECT_NE(status["notice"].get<std::string>().find("no commits today"), std::string::npos);
  EXPECT_TRUE(get(running.port(), "/api/vault/status")["notice"].is_null());
  EXPECT_EQ(head(alice()), before);
}

TEST_F(VaultRoutes, WithHistoryOffOrOutsideAWorkTreeGitIsLeftAlone) {
  const std::string before = head(alice());
  {
    const RunningApp running(operator_for("alice.json"));
    EXPECT_EQ(
        post_json(running.port(), "/api/vault/settings", R"({"history": false})", "PUT").status,
        204);
    EXPECT_EQ(get(running.port(), "/api/vault/settings"),
              (Json{{"history", false}, {"sync_after_approval", false}}));
    approve(running.port(), "Done");
    EXPECT_EQ(get(running.port(), "/api/vault/status")["ahead"], 0);
    EXPECT_EQ(head(alice()), before);
  }
  EXPECT_FALSE(orvik::setup::read_config(root() / "alice.json")->vault_history);

  // A vault no work tree holds: a copy of Alice's, without git.
  fs::copy(alice_vault(), root() / "plain", fs::copy_options::recursive);
  write_config("plain.json", root() / "plain", "Carol");
  const RunningApp running(operator_for("plain.json"));
  approve(running.port(), "Done");
  // The copy was taken after the approval above.
  EXPECT_EQ(get(running.port(), "/api/projects/acme-brief")["phase"], "stg::03-review");
  EXPECT_EQ(get(running.port(), "/api/projects/acme-brief/timeline"), Json::array());
  const Json status = get(running.port(), "/api/vault/status");
  EXPECT_EQ(status["repository"], false);
  EXPECT_TRUE(status["notice"].is_null());
  EXPECT_EQ(sync(running.port(), 412)["detail"], "The vault is not inside a git work tree");
  EXPECT_FALSE(fs::exists(root() / "plain" / ".git"));
}

TEST_F(VaultRoutes, ASyncThatCannotReachTheRemoteFailsWithoutShowingItsCredentials) {
  git(alice(), {"remote", "set-url", "origin", "http://ana:s3cret@127.0.0.1:9/team.git"});
  const RunningApp running(operator_for("alice.json"));
  const Json answer = sync(running.port(), 502);
  EXPECT_TRUE(answer["detail"].get<std::string>().starts_with("git fetch: ")) << answer;
  EXPECT_EQ(answer.dump().find("s3cret"), std::string::npos) << answer;
  EXPECT_EQ(answer["status"]["branch"], "main");
}

TEST_F(VaultRoutes, CommitIdsAreCheckedBeforeGitSeesThem) {
  const RunningApp running(operator_for("alice.json"));
  for (const std::string& commit :
       std::vector<std::string>{"--output=x", "abc", "zzzzzzzz", std::string(41, 'a')}) {
    SCOPED_TRACE(commit);
    EXPECT_EQ(
        http_request(running.port(), "GET", "/api/projects/acme-brief/timeline/" + commit).status,
        400);
  }
  EXPECT_EQ(
      http_request(running.port(), "GET", "/api/projects/acme-brief/timeline/deadbeef").status,
      404);
}

TEST_F(VaultRoutes, ConflictCopiesAreListedComparedAndResolvedIntoTheHistory) {
  const fs::path folder = project_of(alice());
  write_file(folder / "brief.md", "mine\n");
  write_file(folder / "brief (Sam's conflicted copy 2026-12-18).md", "Sam's\n");
  const RunningApp running(operator_for("alice.json"));
  EXPECT_EQ(get(running.port(), "/api/projects/acme-brief")["conflict_copies"],
            Json::array({{{"name", "brief (Sam's conflicted copy 2026-12-18).md"},
                          {"original", "brief.md"}}}));
  EXPECT_EQ(get(running.port(), "/api/projects")[0]["conflict_copies"][0]["original"], "brief.md");
  const Json copies = get(running.port(), "/api/projects/acme-brief/conflict-copies");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0]["original"], "brief.md");
  const std::string target =
      "/api/projects/acme-brief/conflict-copies/"
      "brief%20(Sam's%20conflicted%20copy%202026-12-18).md";
  const Json comparison = get(running.port(), target);
  EXPECT_EQ(comparison["copy_text"], "Sam's\n");
  EXPECT_EQ(comparison["original_text"], "mine\n");
  const auto reply =
      post_json(running.port(), target + "/resolve", R"({"keep": "copy", "remove_other": true})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(read_file(folder / "brief.md"), "Sam's\n");
  EXPECT_EQ(get(running.port(), "/api/projects/acme-brief/conflict-copies"), Json::array());
  EXPECT_FALSE(get(running.port(), "/api/projects/acme-brief").contains("conflict_copies"));
  EXPECT_EQ(get(running.port(), "/api/projects/acme-brief/timeline")[0]["message"],
            "acme-brief: resolve conflict copy brief (Sam's conflicted copy 2026-12-18).md, keep "
            "the copy");
}

TEST_F(VaultRoutes, OverlayEditsNotesAndCommentsAreEachACommitOfTheProjectAlone) {
  write_file(alice_vault() / "elsewhere.md", "not the project's\n");
  write_file(alice_vault() / "projects" / "other" / "notes.md", "another project's\n");
  struct Case {
    const char* method;
    std::string target;  // "{thread}" stands for the thread the comment case made
    const char* body;
    int status;
    const char* message;
    Json files;
  };
  const std::string project = std::string("/api/projects/") + kProject;
  const std::vector<Case> cases = {
      {"PUT",
       project + "/workflow/overrides/stg::02-draft",
       R"({"fields": {"goal": "Shorter"}})",
       200,
       "acme-brief: save overrides\n\nStage 02-draft",
       {"workflow.overrides.md"}},
      {"DELETE",
       project + "/workflow/overrides/stg::02-draft",
       "",
       204,
       "acme-brief: clear overrides\n\nStage 02-draft",
       {"workflow.overrides.md"}},
      {"POST",
       project + "/notes/append",
       R"({"block": "Call Acme on Monday."})",
       204,
       "acme-brief: append a note",
       {"notes.md"}},
      {"POST",
       project + "/comments",
       R"({"body": "Is the logo final?", "file": "brief.md"})",
       201,
       "acme-brief: comment on brief.md\n\nIs the logo final?",
       {"comments.md"}},
      {"POST",
       project + "/comments/{thread}/replies",
       R"({"body": "Yes, version 3."})",
       201,
       "acme-brief: reply to a comment\n\nYes, version 3.",
       {"comments.md"}},
      {"PATCH",
       project + "/comments/{thread}",
       R"({"status": "resolved"})",
       200,
       "acme-brief: resolve a comment on brief.md",
       {"comments.md"}},
      {"DELETE",
       project + "/comments/{thread}",
       "",
       204,
       "acme-brief: delete a comment",
       {"comments.md"}},
  };
  const RunningApp running(operator_for("alice.json"));
  std::string thread;
  for (const Case& change : cases) {
    std::string target = change.target;
    if (const auto at = target.find("{thread}"); at != std::string::npos)
      target.replace(at, 8, thread);
    SCOPED_TRACE(std::string(change.method) + " " + target);
    const std::string before = head(alice());
    const auto reply = post_json(running.port(), target, change.body, change.method);
    ASSERT_EQ(reply.status, change.status) << reply.body;
    if (change.status == 201 && thread.empty()) thread = reply.json()["id"];

    const Json timeline = get(running.port(), project + "/timeline");
    EXPECT_EQ(timeline[0]["message"], change.message);
    EXPECT_EQ(timeline[0]["files"], change.files);
    EXPECT_EQ(git(alice(), {"rev-parse", "HEAD^"}), before);
  }
  EXPECT_EQ(git(alice(), {"status", "--porcelain"}),
            "?? vault/elsewhere.md\n?? vault/projects/other/\n");
}

TEST_F(VaultRoutes, ADeletionCommitsTheMoveToTheTombstoneAndNothingElse) {
  write_file(alice_vault() / "elsewhere.md", "not the project's\n");
  const RunningApp running(operator_for("alice.json"));
  EXPECT_EQ(http_request(running.port(), "DELETE", "/api/projects/acme-brief").status, 204);
  get(running.port(), "/api/vault/status");
  EXPECT_EQ(git(alice(), {"log", "-1", "--format=%s"}), "acme-brief: delete\n");
  const std::string files =
      git(alice(), {"ls-tree", "-r", "--name-only", "HEAD", "vault/projects"});
  EXPECT_TRUE(files.starts_with("vault/projects/.deleted-acme-brief-")) << files;
  EXPECT_EQ(files.find("vault/projects/acme-brief/"), std::string::npos);
  EXPECT_EQ(git(alice(), {"status", "--porcelain"}), "?? vault/elsewhere.md\n");
}

}  // namespace
