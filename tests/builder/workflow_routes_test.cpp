/*
 * Exercises the workflow endpoints of a live builder from listing and editing drafts to publishing
 * versions and ingesting playbooks. Tests prepare the vault through the workflow library or by
 * writing files, send HTTP requests, then compare the reply with what the library loads from disk.
 * Vault, configuration file and knowledge repository are the shared state, and configure() has to
 * come before any request that should get past the settings check. Refusals are often paired with
 * a snapshot or a file check, so that an error reply which still wrote something would fail.
 */
#include "builder/workflow_routes.h"

#include <gtest/gtest.h>

#include <map>

#include "core/dates.h"
#include "support/builder_api_fixture.h"
#include "support/http_client_for_tests.h"
#include "support/running_builder.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::testing::HeaderList;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::RunningBuilder;
using orvik::testing::sample_workflow;
using orvik::testing::write_file;
namespace workflow = orvik::workflow;

// The headings have to agree with the prompt_ref anchors in skill(): "## 1. Intake" is reached as
// #1-intake and "## 2. QA Review" as #2-qa-review. The ingest test expects the text below a
// heading as the stage's prompt.
constexpr const char* kPrompts =
    "# Prompts\n"
    "## 1. Intake\n"
    "Ask the client about {{ inputs.client }}.\n"
    "## 2. QA Review\n"
    "Check the brief.\n";

// Builds a playbook of two chained stages: intake.md is the output of the first and the input of
// the second, which is also a gate.
std::string skill(const std::string& name) {
  return "---\nname: " + name +
         "\ndescription: A playbook\nworkflow_schema_version: 1\nworkflow:\n  stages:\n"
         "    - id: intake\n      title: Intake\n      input: ''\n      output: intake.md\n"
         "      prompt_ref: claude-ai/prompts.md#1-intake\n"
         "    - id: qa\n      title: QA review\n      input: intake.md\n      output: qa.md\n"
         "      prompt_ref: claude-ai/prompts.md#2-qa-review\n      is_gate: true\n---\nSkill text.\n";
}

// Every file under a folder with its content, to see that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // A missing folder counts as empty, since the recursive iterator would throw on it.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Keys are relative to the folder, such as acme/keep.txt when taken at workflows().
    // Directories are not recorded, so an empty one that comes or goes is not noticed.
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
  }
  return files;
}

class BuilderWorkflowRoutes : public orvik::testing::BuilderApiTest {
 protected:
  // The prompts are there for every test, but the builder learns of the repository only through
  // configure(repo()); plain configure() leaves it unset.
  void SetUp() override { write_file(repo() / "claude-ai" / "prompts.md", kPrompts); }

  // Writes through the library and not over HTTP, so the sample's fixed dates stay: created
  // 2024-01-02, updated 2024-01-03T09:30:00. Tests rely on them to see whether a route stamped the
  // draft. Saving an existing id again replaces its draft.
  void save(const std::string& id, const std::string& name, const std::string& goal = "") const {
    auto draft = sample_workflow(id, name, {"Intake", "Draft"});
    if (!goal.empty()) draft.stages[0].goal = goal;
    workflow::save_workflow(vault(), draft);
  }
  // A project pins a version by naming it in its index.md, as in acme@v1. The slug is the name
  // reported under pinned_projects.
  void pin(const std::string& slug, const std::string& ref) const {
    write_file(vault() / "projects" / slug / "index.md", "---\nclient: C\nworkflow_ref: " + ref + "\n---\n");
  }
  void install(const std::string& folder) const { write_file(skills() / folder / "SKILL.md", skill(folder)); }

  // The sample's old dates travel in the body too, so a route that copied them instead of stamping
  // would be found out.
  static Json body_of(const std::string& id, const std::string& name, const std::vector<std::string>& stages) {
    return workflow::to_json(sample_workflow(id, name, stages));
  }
};

TEST_F(BuilderWorkflowRoutes, EveryWorkflowRouteNeedsTheSettingsAndAValidId) {
  install("playbook-brief");
  // Started before configure() on purpose: the first loop needs a builder without settings, and
  // the second expects the same process to pick them up.
  const RunningBuilder running(make_app());
  const auto port = running.port();
  struct Case {
    const char* method;
    const char* target;
    std::string body;
  };
  // The bodies are valid, so the 500 can come only from the missing settings.
  const std::string workflow_body = body_of("acme", "Acme", {"Intake"}).dump();
  const Case routes[] = {
      {"GET", "/api/workflows", ""},
      {"GET", "/api/workflows/available-playbooks", ""},
      {"POST", "/api/workflows/ingest-from-playbook", R"({"playbook_name": "playbook-brief"})"},
      {"GET", "/api/workflows/acme", ""},
      {"PUT", "/api/workflows/acme", workflow_body},
      {"POST", "/api/workflows", workflow_body},
      {"DELETE", "/api/workflows/acme", ""},
      {"POST", "/api/workflows/acme/publish", ""},
      {"GET", "/api/workflows/acme/versions", ""},
      {"PUT", "/api/workflows/acme/versions/v1", "{}"},
      {"DELETE", "/api/workflows/acme/versions/v1", ""},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(std::string(route.method) + " " + route.target);
    // The helper takes the method as its last argument and so serves GET, PUT and DELETE here as
    // well as POST.
    const auto reply = post_json(port, route.target, route.body, route.method);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json()["detail"].get<std::string>().rfind("Builder not configured: No shared folder configured.", 0), 0u)
        << reply.body;
  }

  configure(repo());
  // Only the id in the path is wrong. The PUT body carries the valid id acme, so the answer must
  // speak of the path and not of the body or a mismatch.
  const Case bad_ids[] = {
      {"GET", "/api/workflows/Acme", ""},
      {"PUT", "/api/workflows/Acme", body_of("acme", "Acme", {"Intake"}).dump()},
      {"DELETE", "/api/workflows/Acme", ""},
      {"POST", "/api/workflows/Acme/publish", ""},
      {"GET", "/api/workflows/Acme/versions", ""},
      {"PUT", "/api/workflows/Acme/versions/v1", "{}"},
      {"DELETE", "/api/workflows/Acme/versions/v1", ""},
  };
  for (const auto& route : bad_ids) {
    SCOPED_TRACE(std::string(route.method) + " " + route.target);
    const auto reply = post_json(port, route.target, route.body, route.method);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json(), detail("Invalid workflow id: 'Acme'"));
  }
  // The escapes decode to ".." and "a/b". An encoded slash must stay inside its segment: split
  // there, the path would no longer be a request for one workflow.
  for (const char* target : {"/api/workflows/%2E%2E", "/api/workflows/9lives", "/api/workflows/a%2Fb"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(http_request(port, "GET", target).status, 400);
  }
  // None of the refused requests may create even the workflows folder.
  EXPECT_FALSE(fs::exists(workflows()));
}

// An id longer than a folder name can be names no workflow: the builder
// answers as the operator does, and creating one is a bad request.
TEST_F(BuilderWorkflowRoutes, AnIdTooLongForAFolderNameNamesNoWorkflow) {
  configure();
  const RunningBuilder running(make_app());
  const auto port = running.port();
  // 300 characters of valid form, so the id passes the check on its shape but exceeds the 255
  // bytes that common Linux file systems allow for a name.
  const std::string id = "a" + std::string(299, 'b');
  const std::string base = "/api/workflows/" + id;
  struct Case {
    const char* method;
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"GET", base, ""},
      {"PUT", base, body_of(id, "Long", {"Intake"}).dump()},
      {"DELETE", base, ""},
      {"POST", base + "/publish", ""},
      {"GET", base + "/versions", ""},
      {"PUT", base + "/versions/v1", "{}"},
      {"DELETE", base + "/versions/v1", ""},
  };
  for (const auto& c : cases) {
    // Only the last 12 characters of the target go into the trace, enough to tell the routes apart
    // without printing the long id each time.
    SCOPED_TRACE(c.method + std::string(" ") + c.target.substr(c.target.size() - 12));
    const auto reply = post_json(port, c.target, c.body, c.method);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.json(), detail("No workflow at '" + id + "'"));
  }
  const auto created = post_json(port, "/api/workflows", body_of(id, "Long", {"Intake"}).dump());
  EXPECT_EQ(created.status, 400);
  EXPECT_EQ(created.json(), detail("Workflow id is too long for a folder name: '" + id + "'"));
  // Looks for a folder under a shortened name, which would mean that the id had been cut to fit.
  EXPECT_FALSE(fs::exists(workflows() / id.substr(0, 200)));
}

TEST_F(BuilderWorkflowRoutes, TheListSummarisesLoadableWorkflowsAndTheFixedPathWins) {
  configure();
  // Saved out of order to show that the list is sorted by id.
  save("zeta", "Zeta");
  save("acme", "Acme");
  save("available-playbooks", "Named like a route");
  // Names a stage file that does not exist, so loading it fails; the list must leave it out and
  // still answer 200.
  write_file(workflows() / "broken" / "workflow.md", "---\nstages: [missing.md]\n---\n");
  install("playbook-brief");
  const RunningBuilder running(make_app());
  const auto port = running.port();

  const auto listed = http_request(port, "GET", "/api/workflows");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body,
            R"([{"id": "acme", "name": "Acme", "description": "", "stage_count": 2, "updated": "2024-01-03T09:30:00"}, )"
            R"({"id": "available-playbooks", "name": "Named like a route", "description": "", "stage_count": 2, )"
            R"("updated": "2024-01-03T09:30:00"}, )"
            R"({"id": "zeta", "name": "Zeta", "description": "", "stage_count": 2, "updated": "2024-01-03T09:30:00"}])");
  // The fixed route takes this path although a workflow has the same id; that workflow still
  // appears in the list above.
  EXPECT_EQ(http_request(port, "GET", "/api/workflows/available-playbooks").json(),
            (Json{{"playbooks", {"playbook-brief"}}}));
}

TEST_F(BuilderWorkflowRoutes, ReadingAWorkflowAnswersItsStoredFormOrTheLoadersMessage) {
  configure();
  save("acme", "Acme");
  const RunningBuilder running(make_app());
  const auto port = running.port();

  const auto read = http_request(port, "GET", "/api/workflows/acme");
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(read.json(), workflow::to_json(workflow::load_workflow(workflows() / "acme")));
  // A stage id is made of its position and its name: "Intake" in first place gives stg::01-intake.
  EXPECT_EQ(read.json()["stages"][0]["id"], "stg::01-intake");

  // The id is well formed but has no folder, so the reply is 404 with the path in the message,
  // unlike the 400 for a malformed id.
  const auto missing = http_request(port, "GET", "/api/workflows/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json(), detail("Not a workflow folder: " + (workflows() / "nope").string()));
}

TEST_F(BuilderWorkflowRoutes, CreatingStampsBothDatesAndRefusesWhatExists) {
  configure();
  save("taken", "Taken");
  const auto before = snapshot(workflows() / "taken");
  const RunningBuilder running(make_app());
  const auto port = running.port();

  const auto created = post_json(port, "/api/workflows", body_of("fresh", "Fresh", {"Intake", "Review"}).dump());
  ASSERT_EQ(created.status, 201) << created.body;
  const Json answer = created.json();
  EXPECT_EQ(answer, workflow::to_json(workflow::load_workflow(workflows() / "fresh")));
  // Both dates from the body are replaced by one and the same value, so neither of the sample's
  // dates survives.
  EXPECT_EQ(answer["created"], answer["updated"]);
  EXPECT_NE(answer["created"], "2024-01-02");
  EXPECT_EQ(answer["stages"][1]["id"], "stg::02-review");

  const auto conflict = post_json(port, "/api/workflows", body_of("taken", "Other", {"X"}).dump());
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.json(), detail("Workflow 'taken' already exists"));
  // The refused body had another name and other stages, so any partial write would change the
  // snapshot.
  EXPECT_EQ(snapshot(workflows() / "taken"), before);

  Json bad_id = body_of("Bad-Id", "Bad", {"X"});
  Json no_name = body_of("noname", "", {"X"});
  // Removes the key altogether: this case is about a name that is absent, not one that is empty.
  no_name.erase("name");
  for (const auto& [name, body] : {std::pair{"id form", bad_id}, std::pair{"missing name", no_name}}) {
    SCOPED_TRACE(name);
    const auto refused = post_json(port, "/api/workflows", body.dump());
    // A bad id inside the body is a validation error, 422 with a list of details, whereas the same
    // mistake in the path answers 400 with a plain message.
    EXPECT_EQ(refused.status, 422) << refused.body;
    EXPECT_EQ(refused.json()["detail"][0]["loc"][0], "body");
  }
  // Well-formed JSON, but an array where an object is needed.
  EXPECT_EQ(post_json(port, "/api/workflows", "[1]").status, 422);
  EXPECT_FALSE(fs::exists(workflows() / "noname"));
}

TEST_F(BuilderWorkflowRoutes, SavingADraftStampsItAndAnswersTheStoredForm) {
  configure();
  save("acme", "Acme");
  const RunningBuilder running(make_app());
  const auto port = running.port();
  const auto before = snapshot(workflows());

  const auto mismatch = post_json(port, "/api/workflows/acme", body_of("other", "Other", {"X"}).dump(), "PUT");
  EXPECT_EQ(mismatch.status, 400);
  EXPECT_EQ(mismatch.json(), detail("Path id 'acme' does not match body id 'other'"));
  // The ids must be compared before anything is written, under either of them.
  EXPECT_EQ(snapshot(workflows()), before);

  const auto saved = post_json(port, "/api/workflows/acme", body_of("acme", "Renamed", {"Only"}).dump(), "PUT");
  ASSERT_EQ(saved.status, 200) << saved.body;
  const auto stored = workflow::load_workflow(workflows() / "acme");
  EXPECT_EQ(saved.json(), workflow::to_json(stored));
  EXPECT_EQ(stored.name, "Renamed");
  EXPECT_EQ(saved.json()["stages"].size(), 1u);
  EXPECT_EQ(saved.json()["stages"][0]["id"], "stg::01-only");
  EXPECT_EQ(saved.json()["created"], "2024-01-02");
  // The body still carried the old stamp, so a different value shows that the server set its own.
  EXPECT_NE(saved.json()["updated"], "2024-01-03T09:30:00");
  // The draft went from two stages to one. The file of the dropped stage must go too, or it would
  // linger beside the new 01-only.
  EXPECT_FALSE(fs::exists(workflows() / "acme" / "stages" / "02-draft.md"));
}

TEST_F(BuilderWorkflowRoutes, IfMatchKeepsASaveFromOverwritingAnotherAuthorsChange) {
  configure();
  save("acme", "Acme");
  const RunningBuilder running(make_app());
  const auto port = running.port();
  // Opens its own connection because the request needs extra headers; the content type therefore
  // has to be added by hand.
  const auto put = [&](const std::string& name, const HeaderList& headers) {
    return orvik::testing::HttpConnection(port).request(
        "PUT", "/api/workflows/acme", body_of("acme", name, {"Intake"}).dump(),
        [&] {
          HeaderList all = {{"Content-Type", "application/json"}};
          all.insert(all.end(), headers.begin(), headers.end());
          return all;
        }());
  };

  // Both authors load the same draft; the first saves.
  const std::string loaded = http_request(port, "GET", "/api/workflows/acme").json()["updated"];
  // The stamp sent equals the stored one, so the save passes and gives the draft a new stamp,
  // which makes the loaded value stale.
  const auto first = put("First author", {{"If-Match", loaded}});
  ASSERT_EQ(first.status, 200) << first.body;

  // The second still holds the old stamp: refused, nothing written.
  const auto before = snapshot(workflows());
  // The old stamp fails bare and quoted alike. Text that is no stamp at all must also be refused
  // and not treated as if the header were missing.
  for (const std::string& stale : {loaded, "\"" + loaded + "\"", std::string("garbage")}) {
    SCOPED_TRACE(stale);
    const auto second = put("Second author", {{"If-Match", stale}});
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.json(), detail("Workflow 'acme' was changed elsewhere; reload it before saving"));
    EXPECT_EQ(snapshot(workflows()), before);
  }

  // Reloaded, the save goes through (quoted like an entity tag as well).
  const std::string reloaded = first.json()["updated"];
  EXPECT_EQ(put("Second author", {{"If-Match", "\"" + reloaded + "\""}}).status, 200);
  EXPECT_EQ(workflow::load_workflow(workflows() / "acme").name, "Second author");
  // Without the header the later save wins, as before.
  EXPECT_EQ(put("Third author", {}).status, 200);
  EXPECT_EQ(workflow::load_workflow(workflows() / "acme").name, "Third author");

  // "*" asks only that the draft is there, whatever its stamp.
  for (const char* any : {"*", " * "}) {
    // Blanks around the star make no difference.
    SCOPED_TRACE(any);
    EXPECT_EQ(put("Any author", {{"If-Match", any}}).status, 200);
  }
  EXPECT_EQ(workflow::load_workflow(workflows() / "acme").name, "Any author");

  // A draft removed since it was loaded is not brought back.
  const std::string last = http_request(port, "GET", "/api/workflows/acme").json()["updated"];
  // Removed on disk, behind the builder's back, so the next save has to notice by looking at the
  // folder itself.
  fs::remove_all(workflows() / "acme");
  // The last valid stamp and "*" both require an existing draft, so neither may recreate the
  // folder.
  for (const std::string& stamp : {last, std::string("*")}) {
    SCOPED_TRACE(stamp);
    EXPECT_EQ(put("Ghost", {{"If-Match", stamp}}).status, 409);
    EXPECT_FALSE(fs::exists(workflows() / "acme"));
  }
}

TEST_F(BuilderWorkflowRoutes, DeletingADraftRemovesItUnlessAVersionIsPinned) {
  configure();
  save("acme", "Acme");
  save("pinned", "Pinned");
  // The draft must be published before it is pinned, so that pinned@v1 names a version that
  // exists.
  workflow::publish(workflows() / "pinned");
  pin("client", "pinned@v1");
  const RunningBuilder running(make_app());
  const auto port = running.port();

  EXPECT_EQ(http_request(port, "DELETE", "/api/workflows/acme").status, 204);
  EXPECT_FALSE(fs::exists(workflows() / "acme"));
  // Deleting what is already gone succeeds again, so a client may repeat the request.
  EXPECT_EQ(http_request(port, "DELETE", "/api/workflows/acme").status, 204);

  const auto refused = http_request(port, "DELETE", "/api/workflows/pinned");
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(refused.json()["detail"].is_string());
  EXPECT_TRUE(fs::exists(workflows() / "pinned" / "workflow.md"));
}

TEST_F(BuilderWorkflowRoutes, PublishingAndVersionsFollowThePins) {
  configure();
  save("acme", "Acme");
  // A folder without workflow.md is a case of its own: its message names the missing file, while
  // an unknown id is told that there is no workflow.
  fs::create_directories(workflows() / "empty");
  const fs::path acme = workflows() / "acme";
  const RunningBuilder running(make_app());
  const auto port = running.port();

  EXPECT_EQ(http_request(port, "POST", "/api/workflows/nope/publish").json(), detail("No workflow at 'nope'"));
  const auto no_draft = http_request(port, "POST", "/api/workflows/empty/publish");
  EXPECT_EQ(no_draft.status, 404);
  EXPECT_EQ(no_draft.json(), detail("No workflow.md at " + (workflows() / "empty").string()));
  EXPECT_EQ(http_request(port, "POST", "/api/workflows/acme/publish").body, R"({"version": "v1"})");
  // Publishing an unchanged draft gives v1 again. Only after the goal changes below does a publish
  // make v2.
  EXPECT_EQ(http_request(port, "POST", "/api/workflows/acme/publish").body, R"({"version": "v1"})");
  save("acme", "Acme", "Second");
  EXPECT_EQ(http_request(port, "POST", "/api/workflows/acme/publish").body, R"({"version": "v2"})");
  // Pinned with beta first, while the replies must list alpha before beta.
  pin("beta", "acme@v1");
  pin("alpha", "acme@v1");

  const auto missing_versions = http_request(port, "GET", "/api/workflows/none/versions");
  EXPECT_EQ(missing_versions.status, 404);
  EXPECT_EQ(missing_versions.json(), detail("No workflow at 'none'"));
  EXPECT_EQ(http_request(port, "GET", "/api/workflows/acme/versions").body,
            R"({"versions": [{"version": "v1", "pin_count": 2, "pinned_projects": ["alpha", "beta"]}, )"
            R"({"version": "v2", "pin_count": 0, "pinned_projects": []}]})");

  const Json conflict = detail(Json{{"message", "acme@v1 is pinned by 2 project(s): alpha, beta"},
                                    {"pinned_projects", {"alpha", "beta"}}});
  struct Refusal {
    const char* method;
    const char* body;
  };
  // Overwriting and deleting a pinned version are both refused. A missing force, false and 0 all
  // count as no.
  for (const auto& [method, body] : {Refusal{"PUT", "{}"}, Refusal{"PUT", R"({"force": false})"},
                                      Refusal{"PUT", R"({"force": 0})"}, Refusal{"DELETE", ""}}) {
    SCOPED_TRACE(std::string(method) + body);
    const auto refused = post_json(port, "/api/workflows/acme/versions/v1", body, method);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.json(), conflict);
  }
  // The draft already says "Second", so "Do Intake" shows that the refused overwrites left v1 as
  // it was published.
  EXPECT_EQ(workflow::load_workflow(acme / "versions" / "v1").stages[0].goal, "Do Intake");
  // The string "yes" counts as true. Forcing copies the current draft over v1, and the pins stay,
  // as both rounds still report alpha and beta.
  for (const char* force : {R"({"force": true})", R"({"force": "yes"})"}) {
    SCOPED_TRACE(force);
    const auto forced = post_json(port, "/api/workflows/acme/versions/v1", force, "PUT");
    EXPECT_EQ(forced.status, 200);
    EXPECT_EQ(forced.body, R"({"overwritten": true, "pinned_projects": ["alpha", "beta"]})");
  }
  EXPECT_EQ(workflow::load_workflow(acme / "versions" / "v1").stages[0].goal, "Second");

  // A segment of two dots never leaves versions/.
  write_file(acme / "keep.txt", "kept\n");
  // Taken after keep.txt is written. versions/.. is the workflow folder itself, so a request that
  // climbed out would touch this file or the draft.
  const auto before = snapshot(workflows());
  const auto dots = post_json(port, "/api/workflows/acme/versions/%2E%2E", "{}", "PUT");
  EXPECT_EQ(dots.status, 404);
  EXPECT_EQ(dots.json(), detail((acme / "versions").string() + "/.."));
  // Nor does a delete: a name that is no version name is refused.
  for (const auto& [segment, decoded] :
       {std::pair{"%2E%2E", ".."}, std::pair{"..%2f..", "../.."}}) {
    SCOPED_TRACE(segment);
    const auto refused =
        http_request(port, "DELETE", std::string("/api/workflows/acme/versions/") + segment);
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.json(), detail((acme / "versions").string() + "/" + decoded));
  }
  // v9 has the form of a version name but does not exist, so it gets the 204 of a repeated delete
  // and not the 404 given to the names above.
  EXPECT_EQ(http_request(port, "DELETE", "/api/workflows/acme/versions/v9").status, 204);
  const auto after = snapshot(workflows());
  EXPECT_EQ(after.count("acme/keep.txt"), 1u);
  EXPECT_EQ(after.count("acme/versions/v1/workflow.md"), 1u);
  EXPECT_EQ(after.count("acme/versions/v2/workflow.md"), 1u);
  EXPECT_EQ(after.size(), before.size());

  // v2 has no pins, so it may be deleted without any force.
  EXPECT_EQ(http_request(port, "DELETE", "/api/workflows/acme/versions/v2").status, 204);
  EXPECT_FALSE(fs::exists(acme / "versions" / "v2"));
}

TEST_F(BuilderWorkflowRoutes, IngestTurnsAPlaybookIntoAWorkflowOnce) {
  install("playbook-client-brief");
  install("playbook-published");
  write_file(skills() / "playbook-invalid" / "SKILL.md", "---\nworkflow_schema_version: 3\n---\n");
  // Takes the port as an argument because this test runs two builders, one after the other.
  const auto ingest = [&](std::uint16_t port, const Json& body) {
    return post_json(port, "/api/workflows/ingest-from-playbook", body.dump());
  };

  configure();  // no knowledge repository anywhere
  {
    // The inner scope ends this builder before the settings change and the next one starts.
    const RunningBuilder running(make_app());
    const auto reply = ingest(running.port(), Json{{"playbook_name", "playbook-client-brief"}});
    EXPECT_EQ(reply.status, 412);
    EXPECT_TRUE(reply.json()["detail"].is_string());
    EXPECT_FALSE(fs::exists(workflows() / "client-brief"));
  }

  configure(repo());
  const RunningBuilder running(make_app());
  const auto port = running.port();
  const auto created = ingest(port, Json{{"playbook_name", "playbook-client-brief"}});
  ASSERT_EQ(created.status, 200) << created.body;
  // The id is the playbook's name without its leading "playbook-", and the version is null because
  // publishing was not asked for.
  EXPECT_EQ(created.body, R"({"workflow_id": "client-brief", "version": null})");
  EXPECT_EQ(workflow::load_workflow(workflows() / "client-brief").stages[0].prompt,
            "Ask the client about {{ inputs.client }}.");
  // "yes" is taken as true here as well, so the workflow is published at once as v1.
  EXPECT_EQ(ingest(port, Json{{"playbook_name", "playbook-published"}, {"publish_v1", "yes"}}).body,
            R"({"workflow_id": "published", "version": "v1"})");

  const auto again = ingest(port, Json{{"playbook_name", "playbook-client-brief"}});
  EXPECT_EQ(again.status, 409);
  // The detail is an object, not a plain message, so that the caller also gets the id of the
  // workflow that is already there.
  EXPECT_EQ(again.json(),
            detail(Json{{"message", "Workflow already exists: " + (workflows() / "client-brief").string()},
                        {"workflow_id", "client-brief"}}));

  struct Case {
    const char* name;
    Json body;
    int status;
    std::string message_start;
  };
  // An unknown playbook is a 404, but one that exists and cannot be used is a 400 whose message
  // begins with the path of its SKILL.md.
  const Case failures[] = {
      {"no name", Json::object(), 400, "playbook_name is required"},
      {"empty name", Json{{"playbook_name", ""}}, 400, "playbook_name is required"},
      {"unknown", Json{{"playbook_name", "playbook-nowhere"}}, 404, "Playbook not found: playbook-nowhere"},
      {"invalid", Json{{"playbook_name", "playbook-invalid"}}, 400,
       (skills() / "playbook-invalid" / "SKILL.md").string()},
  };
  for (const auto& test : failures) {
    SCOPED_TRACE(test.name);
    const auto reply = ingest(port, test.body);
    EXPECT_EQ(reply.status, test.status);
    const std::string message = reply.json()["detail"];
    EXPECT_EQ(message.rfind(test.message_start, 0), 0u) << message;
  }
}

}  // namespace
