/*
 * Drives the workflow and playbook routes over HTTP against a running application, then checks
 * both the replies and the files left in the vault. The fixture lays out a skills folder, a
 * knowledge repository and a vault on disk. Tests write their workflows, pins and playbooks there,
 * start the application on a port and send requests. What was installed before the application is
 * made matters, because one playbook is picked at start-up, while later changes to drafts and
 * skills show up in the next request. Many replies are compared as raw text, so key order and
 * spacing are part of what is checked.
 */
#include "operator/workflow_routes.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/json_text.h"
#include "operator/app.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::testing::HttpReply;
using orvik::testing::http_request;
using orvik::testing::keys_of;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::RunningApp;
using orvik::testing::write_file;

// The headings are the targets of the prompt_ref anchors in skill(): "## 2. QA Review" is reached
// as #2-qa-review, lower-cased, with the dot dropped and spaces turned into hyphens. Renaming a
// heading here breaks the ingest tests.
constexpr const char* kPrompts =
    "# Prompts\n"
    "## 1. Intake\n"
    "Ask the client about {{ inputs.client }}.\n"
    "## 2. QA Review\n"
    "Check the brief.\n";

// Builds a SKILL.md whose front matter holds the two-stage playbook. Only the first stage's
// prompt_ref can be varied, which lets a test point it at an anchor that does not exist. The
// second stage leaves out template_ref and the first leaves out is_gate, so the defaults null and
// false can be seen in the replies. The name goes into the front matter and may differ from the
// folder name.
std::string skill(const std::string& name, const std::string& prompt_ref = "claude-ai/prompts.md#1-intake") {
  return "---\nname: " + name +
         "\ndescription: A playbook\nworkflow_schema_version: 1\nworkflow:\n  stages:\n"
         "    - id: intake\n      title: Intake\n      input: ''\n      output: intake.md\n"
         "      prompt_ref: " + prompt_ref + "\n      template_ref: templates/intake.md\n"
         "    - id: qa\n      title: QA review\n      input: intake.md\n      output: qa.md\n"
         "      prompt_ref: claude-ai/prompts.md#2-qa-review\n      is_gate: true\n---\nSkill text.\n";
}

class WorkflowRoutes : public orvik::testing::OperatorApiTest {
 protected:
  fs::path skills() const { return root() / "skills"; }
  fs::path repo() const { return root() / "lorebank"; }
  fs::path workflows() const { return vault() / "workflows"; }

  // Writes only the prompts. The application stays unconfigured until a test calls configure() or
  // save_config(), which the test of the guarded routes relies on.
  void SetUp() override { write_file(repo() / "claude-ai" / "prompts.md", kPrompts); }

  // Includes the knowledge repository, which ingesting needs to resolve prompt references; a plain
  // save_config() leaves it out and ingesting then answers 412.
  void configure() const { save_config("/usr/bin/claude", repo()); }
  void install(const std::string& folder, const std::string& text) const {
    write_file(skills() / folder / "SKILL.md", text);
  }
  // Each call gives a separate application over the same configuration file, skills folder and
  // vault, so a test can start a second one to pick up a changed disk or to compete with the
  // first.
  std::unique_ptr<orvik::operator_app::App> make_app() const {
    return orvik::operator_app::create_app(
        std::nullopt, orvik::operator_app::AppOptions{.config_file = config_file(), .skills_root = skills()});
  }

  // Writes the draft, replacing the earlier one of the same id. With no goal given, the sample's
  // own goal stays ("Do Intake" for the first stage); passing a new goal makes the draft differ
  // from the last published version, so that the next publish makes a new one.
  void save(const std::string& id, const std::string& name, const std::string& goal = "") const {
    auto workflow = orvik::testing::sample_workflow(id, name, {"Intake", "Draft"});
    if (!goal.empty()) workflow.stages[0].goal = goal;
    orvik::workflow::save_workflow(vault(), workflow);
  }
  // A project pins a version through workflow_ref in its index.md, written as id@version, such as
  // acme@v1.
  void pin(const std::string& slug, const std::string& ref) const {
    write_file(vault() / "projects" / slug / "index.md", "---\nclient: C\nworkflow_ref: " + ref + "\n---\n");
  }
  static Json detail(const std::string& message) { return Json{{"detail", message}}; }
};

TEST_F(WorkflowRoutes, GuardedRoutesNeedAConfigurationWhileThePlaybookRoutesDoNot) {
  install("playbook-brief", skill("playbook-brief"));
  const RunningApp running(make_app());
  const auto port = running.port();
  struct Case {
    const char* method;
    const char* target;
    const char* body;
  };
  // The id BAD would be answered with 400 on a configured application, so its 409 here shows that
  // the configuration is checked before the id. The playbook named in the last case is installed,
  // so its refusal cannot come from a missing playbook either.
  const Case guarded[] = {
      {"GET", "/api/workflows", ""},
      {"POST", "/api/workflows/acme/publish", ""},
      {"POST", "/api/workflows/BAD/publish", ""},
      {"GET", "/api/workflows/acme/versions", ""},
      {"PUT", "/api/workflows/acme/versions/v1", "{}"},
      {"DELETE", "/api/workflows/acme/versions/v1", ""},
      {"POST", "/api/workflows/ingest-from-playbook", R"({"playbook_name": "playbook-brief"})"},
  };
  for (const auto& c : guarded) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto reply = post_json(port, c.target, c.body, c.method);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.json(), detail("Onboarding not complete"));
  }
  const auto available = http_request(port, "GET", "/api/workflows/available-playbooks");
  EXPECT_EQ(available.status, 200);
  EXPECT_EQ(available.json(), (Json{{"playbooks", {"playbook-brief"}}}));
  // The start-up playbook is loaded without a configuration too.
  EXPECT_EQ(http_request(port, "GET", "/api/playbook").json()["name"], "playbook-brief");
}

TEST_F(WorkflowRoutes, TheStartUpPlaybookIsReadOnceWhileTheSkillsFolderIsReadOnEveryCall) {
  configure();
  {
    // This application starts with no skills folder content and is gone before the playbooks are
    // installed, so the one below makes its own start-up choice.
    const RunningApp running(make_app());
    const auto none = http_request(running.port(), "GET", "/api/playbook");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.json(), detail("No playbook installed under ~/.claude/skills/"));
    EXPECT_EQ(http_request(running.port(), "GET", "/api/workflows/available-playbooks").json(),
              (Json{{"playbooks", Json::array()}}));
  }

  // Schema version 2 is not supported, so the start-up choice passes over playbook-a, though it
  // sorts first, and lands on playbook-b.
  install("playbook-a", "---\nworkflow_schema_version: 2\n---\n");
  install("playbook-b", skill("Client brief"));
  fs::create_directories(skills() / "playbook-c");  // half installed: no SKILL.md
  // Has a valid playbook inside but no playbook- prefix on its folder, so it is not listed.
  install("other-skill", skill("other"));
  const RunningApp running(make_app());
  const auto port = running.port();
  // Sorts before the others and is valid, yet arrives after the application was made: it must
  // appear in the list but not replace the playbook already loaded.
  install("playbook-0", skill("installed later"));

  const auto playbook = http_request(port, "GET", "/api/playbook");
  ASSERT_EQ(playbook.status, 200) << playbook.body;
  // The name comes from the front matter, "Client brief", and not from the folder playbook-b.
  EXPECT_EQ(playbook.body,
            R"({"name": "Client brief", "description": "A playbook", "schema_version": 1, "stages": [)"
            R"({"id": "intake", "title": "Intake", "input": "", "output": "intake.md", )"
            R"("prompt_ref": "claude-ai/prompts.md#1-intake", "template_ref": "templates/intake.md", "is_gate": false}, )"
            R"({"id": "qa", "title": "QA review", "input": "intake.md", "output": "qa.md", )"
            R"("prompt_ref": "claude-ai/prompts.md#2-qa-review", "template_ref": null, "is_gate": true}]})");
  // Listed whether valid or not, and seen as soon as installed.
  EXPECT_EQ(http_request(port, "GET", "/api/workflows/available-playbooks").json(),
            (Json{{"playbooks", {"playbook-0", "playbook-a", "playbook-b"}}}));
}

TEST_F(WorkflowRoutes, TheListShowsEveryWorkflowByIdWithItsLatestVersion) {
  configure();
  // Saved in reverse order so that the sorted reply cannot come from the order of creation.
  save("zeta", "Zeta");
  save("acme", "Acme");
  orvik::workflow::publish(workflows() / "acme");
  // Names a stage file that does not exist, so the workflow cannot be loaded. It is left out of
  // the list without failing the whole request.
  write_file(workflows() / "broken" / "workflow.md", "---\nstages: [missing.md]\n---\n");
  const RunningApp running(make_app());

  const auto listed = http_request(running.port(), "GET", "/api/workflows");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body,
            R"([{"ref": "acme@v1", "workflow_id": "acme", "name": "Acme", "description": "", "stage_count": 2, )"
            R"("pinned_version": "v1"}, {"ref": "zeta@draft", "workflow_id": "zeta", "name": "Zeta", )"
            R"("description": "", "stage_count": 2, "pinned_version": null}])");
}

TEST_F(WorkflowRoutes, PublishingAnswersTheVersionThatEqualsTheDraft) {
  configure();
  save("acme", "Acme");
  fs::create_directories(workflows() / "empty");
  const RunningApp running(make_app());
  const auto port = running.port();

  // An id is rejected for an upper-case letter or a leading digit, and the percent-encoded dots
  // are decoded before the check, as the message shows.
  const std::pair<const char*, const char*> invalid[] = {
      {"/api/workflows/Acme/publish", "Invalid workflow id: 'Acme'"},
      {"/api/workflows/%2E%2E/publish", "Invalid workflow id: '..'"},
      {"/api/workflows/9lives/publish", "Invalid workflow id: '9lives'"},
  };
  for (const auto& [target, message] : invalid) {
    SCOPED_TRACE(target);
    const auto reply = http_request(port, "POST", target);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json(), detail(message));
  }
  const auto missing = http_request(port, "POST", "/api/workflows/nope/publish");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json(), detail("No workflow at 'nope'"));
  // The folder exists but holds no draft, which gives a different message from a folder that is
  // absent.
  const auto no_draft = http_request(port, "POST", "/api/workflows/empty/publish");
  EXPECT_EQ(no_draft.status, 404);
  EXPECT_EQ(no_draft.json(), detail("No workflow.md at " + (workflows() / "empty").string()));

  // Publishing twice without a change answers v1 both times instead of adding a copy; only the new
  // goal saved below leads to v2.
  EXPECT_EQ(http_request(port, "POST", "/api/workflows/acme/publish").body, R"({"version": "v1"})");
  EXPECT_EQ(http_request(port, "POST", "/api/workflows/acme/publish").body, R"({"version": "v1"})");
  save("acme", "Acme", "A new goal");
  EXPECT_EQ(http_request(port, "POST", "/api/workflows/acme/publish").body, R"({"version": "v2"})");
}

TEST_F(WorkflowRoutes, VersionsListTheirPinsAndPinnedVersionsAreProtected) {
  configure();
  save("acme", "Acme");
  // A workflow folder with nothing published answers an empty list, whereas an absent folder is an
  // error.
  fs::create_directories(workflows() / "fresh");
  const fs::path acme = workflows() / "acme";
  orvik::workflow::publish(acme);
  // From here v1 holds the goal "Do Intake", while v2 and the draft hold "Second", so an overwrite
  // of v1 can be told from a refusal by its goal.
  save("acme", "Acme", "Second");
  orvik::workflow::publish(acme);
  // Pinned in reverse order to show that the reply sorts the project names.
  pin("beta", "acme@v1");
  pin("alpha", "acme@v1");
  pin("draft-user", "acme@draft");
  // A project folder with this hidden name does not count as a pin, so v2 is reported with none
  // and can be overwritten and deleted without force.
  write_file(vault() / "projects" / ".deleted-old" / "index.md", "---\nworkflow_ref: acme@v2\n---\n");
  const RunningApp running(make_app());
  const auto port = running.port();

  EXPECT_EQ(http_request(port, "GET", "/api/workflows/fresh/versions").body, R"({"versions": []})");
  EXPECT_EQ(http_request(port, "GET", "/api/workflows/none/versions").json(), detail("No workflow at 'none'"));
  EXPECT_EQ(http_request(port, "GET", "/api/workflows/acme/versions").body,
            R"({"versions": [{"version": "v1", "pin_count": 2, "pinned_projects": ["alpha", "beta"]}, )"
            R"({"version": "v2", "pin_count": 0, "pinned_projects": []}]})");

  const Json conflict = {{"detail",
                          {{"message", "acme@v1 is pinned by 2 project(s): alpha, beta"},
                           {"pinned_projects", {"alpha", "beta"}}}}};
  const auto refused = post_json(port, "/api/workflows/acme/versions/v1", "{}", "PUT");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.json(), conflict);
  EXPECT_EQ(keys_of(refused.json()["detail"]), (std::vector<std::string>{"message", "pinned_projects"}));
  const auto deleting = http_request(port, "DELETE", "/api/workflows/acme/versions/v1");
  EXPECT_EQ(deleting.status, 409);
  EXPECT_EQ(deleting.json(), conflict);
  // The refused overwrite has left the published version as it was.
  EXPECT_EQ(orvik::workflow::load_workflow(acme / "versions" / "v1").stages[0].goal, "Do Intake");

  // Force replaces v1 with the current draft, and the reply still names the projects whose pinned
  // version has changed under them.
  const auto forced = post_json(port, "/api/workflows/acme/versions/v1", R"({"force": true})", "PUT");
  EXPECT_EQ(forced.status, 200);
  EXPECT_EQ(forced.body, R"({"overwritten": true, "pinned_projects": ["alpha", "beta"]})");
  EXPECT_EQ(orvik::workflow::load_workflow(acme / "versions" / "v1").stages[0].goal, "Second");
  // An unpinned version needs no force; an empty body means no force.
  EXPECT_EQ(http_request(port, "PUT", "/api/workflows/acme/versions/v2").body,
            R"({"overwritten": true, "pinned_projects": []})");
  // Force has to be a JSON boolean; a string is rejected rather than read as true.
  EXPECT_EQ(post_json(port, "/api/workflows/acme/versions/v2", R"({"force": "yes"})", "PUT").status, 422);

  // Overwriting never creates a version: an unknown name gives 404, and so does an encoded "..",
  // which would otherwise lead from the versions folder to the workflow's own folder.
  for (const std::string version : {"v9", "%2E%2E", "latest"}) {
    SCOPED_TRACE(version);
    const auto missing = post_json(port, "/api/workflows/acme/versions/" + version, "{}", "PUT");
    EXPECT_EQ(missing.status, 404);
    const std::string decoded = version == "%2E%2E" ? ".." : version;
    EXPECT_EQ(missing.json(), detail((acme / "versions").string() + "/" + decoded));
  }

  const auto deleted = http_request(port, "DELETE", "/api/workflows/acme/versions/v2");
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
  EXPECT_EQ(http_request(port, "GET", "/api/workflows/acme/versions").json()["versions"].size(), 1u);
  // Deleting a version that is not there succeeds as well, so a repeated delete is harmless,
  // unlike an overwrite of an absent version.
  EXPECT_EQ(http_request(port, "DELETE", "/api/workflows/acme/versions/v7").status, 204);
  // The encoded slash stays within one path segment and is decoded afterwards, so the route
  // receives "../.." as the version name. Followed from acme/versions, that would be the folder of
  // all workflows; the checks after the loop confirm that v1 and the draft are still there.
  for (const auto& [segment, decoded] :
       {std::pair{"%2E%2E", ".."}, std::pair{"..%2f..", "../.."}}) {
    SCOPED_TRACE(segment);
    const auto refused =
        http_request(port, "DELETE", std::string("/api/workflows/acme/versions/") + segment);
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.json(), detail((acme / "versions").string() + "/" + decoded));
  }
  EXPECT_TRUE(fs::is_directory(acme / "versions" / "v1"));
  EXPECT_TRUE(fs::is_regular_file(acme / "workflow.md"));
  EXPECT_EQ(http_request(port, "DELETE", "/api/workflows/BAD/versions/v1").json(),
            detail("Invalid workflow id: 'BAD'"));
}

TEST_F(WorkflowRoutes, IngestTurnsAnInstalledPlaybookIntoACentralWorkflow) {
  install("playbook-client-brief", skill("playbook-client-brief"));
  install("playbook-published", skill("playbook-published"));
  install("playbook-invalid", "---\nworkflow_schema_version: 3\n---\n");
  install("playbook-unresolved", skill("playbook-unresolved", "claude-ai/prompts.md#9-nothing"));
  install("playbook-taken", skill("playbook-taken"));
  write_file(workflows() / "taken" / "workflow.md", "hand-made\n");
  // The port is a parameter because the test talks to two applications in turn, first without and
  // then with a knowledge repository.
  const auto ingest = [&](std::uint16_t port, const std::string& name, bool publish = false) {
    return post_json(port, "/api/workflows/ingest-from-playbook",
                     Json{{"playbook_name", name}, {"publish_v1", publish}}.dump());
  };

  save_config();  // no knowledge repository anywhere
  {
    const RunningApp running(make_app());
    const auto reply = ingest(running.port(), "playbook-client-brief");
    EXPECT_EQ(reply.status, 412);
    EXPECT_EQ(reply.json(), detail("knowledge_repo not configured (re-check onboarding)"));
  }

  configure();
  const RunningApp running(make_app());
  const auto port = running.port();
  const auto created = ingest(port, "playbook-client-brief");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.body, R"({"workflow_id": "client-brief", "version": null})");
  const auto workflow = orvik::workflow::load_workflow(workflows() / "client-brief");
  // The prompt is the text under the heading that the reference names, without the heading itself,
  // and its placeholder is kept unfilled.
  EXPECT_EQ(workflow.stages[0].prompt, "Ask the client about {{ inputs.client }}.");
  EXPECT_TRUE(workflow.stages[1].gate);
  // The workflow id is the folder name without its playbook- prefix, and asking for publication
  // makes v1 in the same call.
  EXPECT_EQ(ingest(port, "playbook-published", true).body, R"({"workflow_id": "published", "version": "v1"})");

  struct Case {
    std::string name;
    int status;
    Json detail;
  };
  const fs::path invalid_skill = skills() / "playbook-invalid" / "SKILL.md";
  // The first case repeats the ingest that succeeded above, so it now collides with its own
  // result. The bare name client-brief is not found because the request must give the full folder
  // name, prefix included.
  const Case failures[] = {
      {"playbook-client-brief", 409,
       "Workflow already exists: " + (workflows() / "client-brief").string()},
      {"playbook-taken", 409, "Workflow already exists: " + (workflows() / "taken").string()},
      {"playbook-invalid", 400,
       invalid_skill.string() + ": unsupported workflow_schema_version 3 (this app supports 1)"},
      // What is installed is at fault, not the request: a server error.
      {"playbook-unresolved", 500, "Internal Server Error"},
      {"client-brief", 404, "Playbook not found: client-brief"},
      {"playbook-nowhere", 404, "Playbook not found: playbook-nowhere"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    const auto reply = ingest(port, c.name);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json(), (Json{{"detail", c.detail}}));
  }
  // A refused ingest must not touch the existing file, even one that is no valid workflow, and a
  // failed one must not leave a folder that would block a later attempt.
  EXPECT_EQ(read_file(workflows() / "taken" / "workflow.md"), "hand-made\n");
  EXPECT_FALSE(fs::exists(workflows() / "unresolved"));
  EXPECT_EQ(post_json(port, "/api/workflows/ingest-from-playbook", R"({"playbook_name": ""})").status, 422);
  EXPECT_EQ(post_json(port, "/api/workflows/ingest-from-playbook", R"({"publish_v1": true})").status, 422);
}

TEST_F(WorkflowRoutes, ConcurrentIngestsAndPublishesLeaveOneWholeResult) {
  configure();
  install("playbook-brief", skill("playbook-brief"));
  save("acme", "Acme");
  // Two applications on one vault, as the operator and the builder would be.
  const RunningApp first(make_app());
  const RunningApp second(make_app());

  // Sends the same request to both applications at once. The async policy forces a thread for
  // each, as a deferred call would only run inside get(), one after the other. Both results are
  // collected before returning, so the captured references outlive the threads.
  const auto both = [&](const std::string& method, const std::string& target, const std::string& body) {
    auto a = std::async(std::launch::async, [&] { return post_json(first.port(), target, body, method); });
    auto b = std::async(std::launch::async, [&] { return post_json(second.port(), target, body, method); });
    return std::vector<HttpReply>{a.get(), b.get()};
  };

  const auto ingests = both("POST", "/api/workflows/ingest-from-playbook", R"({"playbook_name": "playbook-brief"})");
  // Either application may win, so the statuses are sorted before comparing: exactly one ingest
  // succeeds and the other finds the workflow already there.
  std::vector<int> statuses = {ingests[0].status, ingests[1].status};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 409})) << ingests[0].body << ingests[1].body;
  for (const auto& reply : ingests) {
    if (reply.status == 409) {
      EXPECT_EQ(reply.json(), detail("Workflow already exists: " + (workflows() / "brief").string()));
    }
  }

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // A new goal in each round makes the draft differ from the last version, so round 2 has to
    // give v2 and not v1 again.
    save("acme", "Acme", "Goal " + std::to_string(round));
    const std::string version = "v" + std::to_string(round);
    // Two outcomes are allowed. If one request ends before the other compares, both answer 200
    // with the same version, since the draft already equals it; if they collide, the loser gets
    // 409. At least one must succeed.
    bool landed = false;
    for (const auto& reply : both("POST", "/api/workflows/acme/publish", "")) {
      if (reply.status == 200) {
        EXPECT_EQ(reply.json(), (Json{{"version", version}}));
        landed = true;
      } else {
        EXPECT_EQ(reply.status, 409) << reply.body;
        EXPECT_EQ(reply.json()["detail"],
                  version + " of workflow 'acme' was published by someone else at the same moment; "
                            "publish again to compare the draft with it");
      }
    }
    EXPECT_TRUE(landed);
  }
  std::vector<std::string> entries;
  // Directory iteration also returns names starting with a dot, so a temporary folder left by the
  // losing request would show up here.
  for (const auto& entry : fs::directory_iterator(workflows())) entries.push_back(entry.path().filename().string());
  for (const auto& entry : fs::directory_iterator(workflows() / "acme" / "versions")) {
    entries.push_back("acme/" + entry.path().filename().string());
  }
  std::sort(entries.begin(), entries.end());
  // Nothing half-copied or hidden is left behind.
  EXPECT_EQ(entries, (std::vector<std::string>{"acme", "acme/v1", "acme/v2", "acme/v3", "brief"}));
  EXPECT_EQ(orvik::workflow::load_workflow(workflows() / "acme" / "versions" / "v3").stages[0].goal, "Goal 3");
}

}  // namespace
