/*
 * Drives the project routes over real HTTP against a vault on disk, and checks both the replies
 * and the files they leave behind. The fixture publishes a two-stage workflow before a test
 * starts; the test then saves the configuration, writes project folders directly or creates them
 * through the API, and starts the application on its own thread. Server and test share the vault
 * folder, so a file changed between two requests is a way to see whether an answer is fresh.
 * Configuration has to be saved before routes are expected to work, since without it they answer
 * 409.
 */
#include "operator/project_routes.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/dates.h"
#include "core/json_text.h"
#include "operator/active_run.h"
#include "operator/app.h"
#include "project/project_files.h"
#include "support/file_size_limit_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_resolver.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::testing::http_request;
using orvik::testing::HttpConnection;
using orvik::testing::HttpReply;
using orvik::testing::keys_of;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::write_file;

// The application serving on a free loopback port from a thread of its own.
using orvik::testing::RunningApp;

// Leaves save_config() to the tests, because one of them needs the application unconfigured.
// Projects that a test writes refer to stage_ids, so the workflow must already be published when
// write_project runs.
class ProjectRoutes : public orvik::testing::OperatorApiTest {
 protected:
  // The gate is set on the second stage before saving, so that it is part of what publish turns
  // into v1; the listing test later expects it to be true there. The ids are read back through
  // load_ref, so they are the ones the published version really carries.
  void SetUp() override {
    auto acme = orvik::testing::sample_workflow("acme", "Acme Flow", {"Intake", "Draft"});
    acme.stages[1].gate = true;
    orvik::workflow::save_workflow(vault(), acme);
    orvik::workflow::publish(vault() / "workflows" / "acme");
    stage_ids = {};
    for (const auto& stage : orvik::workflow::load_ref("acme@v1", vault()).stages) stage_ids.push_back(stage.id);
  }

  fs::path projects() const { return vault() / "projects"; }

  // Returns the whole reply instead of asserting success, so that a test can also check a refusal
  // such as a slug already in use. The client is derived from the slug: "acme-1" gives "Client
  // acme-1".
  HttpReply create(std::uint16_t port, const std::string& slug, const std::string& ref = "acme@v1") {
    return post_json(port, "/api/projects", Json{{"slug", slug}, {"client", "Client " + slug}, {"workflow_ref", ref}}.dump());
  }

  // A project written by hand, as Obsidian or git would leave it.
  fs::path write_project(const std::string& slug, const std::string& ref_line, const std::string& entered = "2024-05-01") {
    // ref_line must end with its own newline, or be empty for a project without a workflow_ref.
    // Without that newline the closing "---" would join the reference line and the front matter
    // would not end. The phase is the first stage, so the project starts at Intake.
    write_file(projects() / slug / "index.md",
               "---\ntags: [ai-translator-project]\nclient: C\nphase: " + stage_ids[0] + "\nphase_entered: " + entered +
                   "\n" + ref_line + "---\n");
    return projects() / slug;
  }

  // In workflow order, filled by SetUp: [0] is Intake, [1] is the gated Draft.
  std::vector<std::string> stage_ids;
};

// save_config() is deliberately absent here, and the project "a" does not exist either. A 409 with
// this detail therefore also shows that the configuration is checked before the project is looked
// up, which would give a "not found" answer.
TEST_F(ProjectRoutes, WithoutConfigurationEveryRouteAnswersOnboardingNotComplete) {
  const RunningApp running(make_app());
  struct Case {
    const char* method;
    const char* target;
    const char* body;
  };
  // The bodies are complete and well formed, so a refusal cannot be put down to a missing field.
  const Case cases[] = {
      {"GET", "/api/projects", ""},
      {"POST", "/api/projects", R"({"slug": "a", "client": "c", "workflow_ref": "acme@v1"})"},
      {"GET", "/api/projects/a", ""},
      {"DELETE", "/api/projects/a", ""},
      {"GET", "/api/projects/a/files", ""},
      {"GET", "/api/projects/a/files/x.md", ""},
      {"PUT", "/api/projects/a/files/x.md", R"({"content": ""})"},
      {"GET", "/api/projects/a/events", ""},
      {"POST", "/api/projects/a/notes/append", R"({"block": "b"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // post_json sends the GET and DELETE cases too, taking the method as its last argument and an
    // empty body.
    const auto reply = post_json(running.port(), c.target, c.body, c.method);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.json(), (Json{{"detail", "Onboarding not complete"}}));
  }
}

TEST_F(ProjectRoutes, CreateListOpenDeleteAndCreateAgain) {
  save_config();
  const RunningApp running(make_app());
  const auto port = running.port();

  const auto created = create(port, "acme-1");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string today = orvik::core::format_date(orvik::core::local_date());
  // Compared as text and not as parsed JSON, which pins the order of the keys, the space after
  // each colon and comma, and the explicit null for fields without a value. Clients see exactly
  // these bytes, so adding or moving a field must change this line.
  EXPECT_EQ(created.body, R"({"slug": "acme-1", "client": "Client acme-1", "phase": ")" + stage_ids[0] +
                              R"(", "phase_entered": ")" + today +
                              R"(", "open_gaps": 0, "open_cycles": 0, "last_event": null, "spec_link": null, )"
                              R"("bit_us_tags": [], "workflow_ref": "acme@v1", "stage_inputs": {}})");

  const auto again = create(port, "acme-1");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json(), (Json{{"detail", "Slug 'acme-1' already in use"}}));

  const auto listed = http_request(port, "GET", "/api/projects");
  ASSERT_EQ(listed.status, 200);
  const Json items = listed.json();
  ASSERT_EQ(items.size(), 1u);
  // The listing puts "stages" after the summary fields. It is last only because this project has
  // no conflict copies; those would add one more key behind it.
  EXPECT_EQ(keys_of(items[0]).back(), "stages");
  ASSERT_EQ(items[0]["stages"].size(), 2u);
  const Json& stage = items[0]["stages"][1];
  EXPECT_EQ(keys_of(stage), (std::vector<std::string>{"id", "name", "goal", "operator_inputs", "artifact_inputs",
                                                      "artifact_outputs", "gate"}));
  EXPECT_EQ(stage["id"], stage_ids[1]);
  EXPECT_EQ(stage["gate"], true);

  const auto opened = http_request(port, "GET", "/api/projects/acme-1");
  ASSERT_EQ(opened.status, 200) << opened.body;
  const Json detail = opened.json();
  const auto keys = keys_of(detail);
  // "stage_inputs" closes the fields shared with the creation reply, and the three after it belong
  // to the detail. Comparing the last four keys fixes both the names and the point where the two
  // parts meet.
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"stage_inputs", "workflow_stages", "current_stage_id", "workflow_name"}));
  EXPECT_EQ(detail["current_stage_id"], stage_ids[0]);
  EXPECT_EQ(detail["workflow_name"], "Acme Flow");
  ASSERT_EQ(detail["workflow_stages"].size(), 2u);
  // A new project stands in its first stage, so Intake is current and Draft, which comes after it,
  // is pending.
  EXPECT_EQ(detail["workflow_stages"][0]["state"], "current");
  EXPECT_EQ(detail["workflow_stages"][1]["state"], "pending");
  EXPECT_EQ(keys_of(detail["workflow_stages"][0]), (std::vector<std::string>{"stage", "state"}));

  const auto deleted = http_request(port, "DELETE", "/api/projects/acme-1");
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
  EXPECT_EQ(http_request(port, "GET", "/api/projects/acme-1").json(), (Json{{"detail", "Project 'acme-1' not found"}}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(projects())) names.push_back(entry.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  // Deleting moves the folder aside under a new name and keeps it: one entry remains, and its name
  // starts with ".deleted-acme-1-". rfind with position 0 only matches at the start, so this is a
  // prefix test. Because the folder called "acme-1" is gone, the slug can be used again in the
  // next step.
  EXPECT_EQ(names[0].rfind(".deleted-acme-1-", 0), 0u) << names[0];
  EXPECT_EQ(create(port, "acme-1").status, 201);
}

// The statuses separate three kinds of refusal: 422 for a malformed slug, client or reference, 409
// when no reference is given, and 400 for a well-formed reference that leads to no workflow.
TEST_F(ProjectRoutes, CreateRefusesBadBodiesAndUnusableReferencesWithoutWriting) {
  save_config();
  const RunningApp running(make_app());
  struct Case {
    Json body;
    int status;
    std::string message;  // within the detail
  };
  // A null workflow_ref counts as a missing one, hence the same 409. "acme@v7" is well formed, but
  // only v1 was published, and "ghost" does not exist at all; both pass the syntax check and fail
  // when resolved. The slug "ok" is valid, so the rows using it fail for their client or reference
  // alone.
  const Case cases[] = {
      {Json{{"slug", "a b"}, {"client", "c"}, {"workflow_ref", "acme@v1"}}, 422, "slug"},
      {Json{{"slug", "a/b"}, {"client", "c"}, {"workflow_ref", "acme@v1"}}, 422, "slug"},
      {Json{{"slug", ".hidden"}, {"client", "c"}, {"workflow_ref", "acme@v1"}}, 422, "slug"},
      {Json{{"slug", std::string(121, 'a')}, {"client", "c"}, {"workflow_ref", "acme@v1"}}, 422, "slug"},
      {Json{{"slug", "ok"}, {"client", ""}, {"workflow_ref", "acme@v1"}}, 422, "client"},
      {Json{{"slug", "ok"}, {"client", "c"}, {"workflow_ref", "playbook:acme"}},
       422,
       "Legacy workflow_ref 'playbook:acme' not allowed for new projects; use '<id>@vN' or '<id>@draft'"},
      {Json{{"slug", "ok"}, {"client", "c"}, {"workflow_ref", "acme@v"}},
       422,
       "Invalid workflow_ref 'acme@v': expected '<id>@vN', '<id>@draft', or '<source>:<id>'"},
      {Json{{"slug", "ok"}, {"client", "c"}},
       409,
       "No workflow available: configure a playbook or author a builder workflow before creating a project."},
      {Json{{"slug", "ok"}, {"client", "c"}, {"workflow_ref", nullptr}}, 409, "No workflow available"},
      {Json{{"slug", "ok"}, {"client", "c"}, {"workflow_ref", "acme@v7"}}, 400, "acme"},
      {Json{{"slug", "ok"}, {"client", "c"}, {"workflow_ref", "ghost@draft"}}, 400, "ghost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const auto reply = post_json(running.port(), "/api/projects", c.body.dump());
    EXPECT_EQ(reply.status, c.status);
    // Searched in the raw body, so the check holds whatever shape the detail has for a given
    // status. The messages contain no double quotes or backslashes, which JSON would escape and so
    // hide from the search.
    EXPECT_NE(reply.body.find(c.message), std::string::npos) << reply.body;
  }
  // Nothing in this test writes a project itself, so even the parent folder must still be absent;
  // a refusal that came after creating directories would show here.
  EXPECT_FALSE(fs::exists(projects()));
}

// The entered dates fall from 2024-05-03 to 2024-04-28 in the order of the expected items, since
// the listing puts the latest first. The fixed positions used below depend on these dates, so a
// project added here needs a date that keeps them.
TEST_F(ProjectRoutes, ListingGivesEachProjectItsOwnOverlayAndNullStagesForBrokenReferences) {
  save_config();
  write_project("plain", "workflow_ref: acme@v1\n", "2024-05-03");
  const fs::path tailored = write_project("tailored", "workflow_ref: acme@v1\n", "2024-05-02");
  // The overlay is tied to version v1 and to one stage id, and replaces just the name of that
  // stage.
  orvik::workflow::save_override(tailored, "v1", stage_ids[0], orvik::core::Mapping{{"name", "Tailored intake"}});
  write_project("ghost", "workflow_ref: ghost@v1\n", "2024-05-01");
  write_project("legacy", "workflow_ref: playbook:acme\n", "2024-04-30");
  write_project("unpinned", "", "2024-04-29");
  // Listed after the overlay: the shared stage list must not carry it.
  write_project("plain-too", "workflow_ref: acme@v1\n", "2024-04-28");
  const RunningApp running(make_app());

  const auto listed = http_request(running.port(), "GET", "/api/projects");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const Json items = listed.json();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0]["slug"], "plain");
  EXPECT_EQ(items[0]["stages"][0]["name"], "Intake");
  EXPECT_EQ(items[1]["slug"], "tailored");
  EXPECT_EQ(items[1]["stages"][0]["name"], "Tailored intake");
  // Positions 2 to 4 are ghost, legacy and unpinned: a workflow that does not exist, a reference
  // in the old form, and no reference. Each still has its row, with null stages, so one broken
  // project does not cost the others their listing.
  for (std::size_t i = 2; i < 5; ++i) {
    SCOPED_TRACE(items[i]["slug"].get<std::string>());
    EXPECT_TRUE(items[i]["stages"].is_null());
  }
  EXPECT_EQ(items[5]["slug"], "plain-too");
  EXPECT_EQ(items[5]["stages"][0]["name"], "Intake");

  // The detail is stricter than the listing: the same broken reference that gives null stages
  // there is a 409 here. Only the start of the message is compared, as the rest is the loader's
  // own reason.
  const auto opened = http_request(running.port(), "GET", "/api/projects/ghost");
  EXPECT_EQ(opened.status, 409);
  EXPECT_EQ(opened.json()["detail"].get<std::string>().rfind("Could not load workflow for project 'ghost': ", 0), 0u)
      << opened.body;

  // Nothing is kept between requests: a republished version shows at once.
  auto edited = orvik::workflow::load_ref("acme@v1", vault());
  edited.stages[0].name = "Renamed";
  // Written straight into the version folder while the server runs, bypassing publish, so the
  // listing has to notice the change from the files themselves.
  orvik::workflow::write_workflow_folder(vault() / "workflows" / "acme" / "versions" / "v1", edited);
  EXPECT_EQ(http_request(running.port(), "GET", "/api/projects").json()[0]["stages"][0]["name"], "Renamed");
}

// A sync tool's leftovers show on the dashboard: both forms of copy in one
// project, no member for a project without any, and a copy that arrives
// after a listing shows on the next one, as on the project's own page.
TEST_F(ProjectRoutes, ListingNamesEachProjectsConflictCopies) {
  save_config();
  // The later date puts "synced" first, so first[0] and second[0] are always this project and
  // index 1 is "quiet".
  const fs::path synced = write_project("synced", "workflow_ref: acme@v1\n", "2024-05-02");
  const fs::path quiet = write_project("quiet", "workflow_ref: acme@v1\n", "2024-05-01");
  write_file(synced / "brief.md", "mine\n");
  write_file(synced / "brief.sync-conflict-20261218-101500-ABCD123.md", "theirs\n");
  write_file(synced / "brief (Sam's conflicted copy 2026-12-18).md", "Sam's\n");
  const RunningApp running(make_app());

  const Json first = http_request(running.port(), "GET", "/api/projects").json();
  ASSERT_EQ(first.size(), 2u);
  // The copies come in byte order of their names: after "brief", the space of the bracketed form
  // sorts before the dot of the sync-conflict form. Both lead back to "brief.md", which is not
  // reported itself.
  EXPECT_EQ(first[0]["conflict_copies"],
            Json::array({Json{{"name", "brief (Sam's conflicted copy 2026-12-18).md"},
                              {"original", "brief.md"}},
                         Json{{"name", "brief.sync-conflict-20261218-101500-ABCD123.md"},
                              {"original", "brief.md"}}}));
  // The key is appended after "stages" only when there is something to report; "quiet" has no such
  // key at all, not an empty array.
  EXPECT_EQ(keys_of(first[0]).back(), "conflict_copies");
  EXPECT_EQ(keys_of(first[1]).back(), "stages");

  write_file(quiet / "notes (Ana's conflicted copy 2026-12-19).md", "theirs\n");
  const Json second = http_request(running.port(), "GET", "/api/projects").json();
  EXPECT_EQ(second[0]["conflict_copies"], first[0]["conflict_copies"]);
  // The original is worked out from the copy's name alone: "quiet" has no notes.md, yet the copy
  // is still reported with it as its original.
  EXPECT_EQ(second[1]["conflict_copies"],
            Json::array({Json{{"name", "notes (Ana's conflicted copy 2026-12-19).md"},
                              {"original", "notes.md"}}}));
  EXPECT_EQ(http_request(running.port(), "GET", "/api/projects/quiet").json()["conflict_copies"],
            second[1]["conflict_copies"]);
}

// Listings asked for together share one reading: each gets the whole answer,
// the same bytes, and its connection carries the next request; a project
// created once they are answered shows in the next listing.
TEST_F(ProjectRoutes, ListingsAskedForTogetherAllGetTheWholeAnswer) {
  save_config();
  for (int i = 0; i < 200; ++i) write_project("p-" + std::to_string(i), "workflow_ref: acme@v1\n");
  const RunningApp running(make_app());
  std::vector<std::unique_ptr<HttpConnection>> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<HttpConnection>(running.port()));
  // Every request is sent before the first reply is read. Sending and reading client by client
  // would have the listings answered one after another, and none would overlap.
  for (auto& client : clients) client->send_request("GET", "/api/projects");
  std::vector<std::string> bodies;
  for (auto& client : clients) {
    const HttpReply reply = client->read_reply();
    ASSERT_EQ(reply.status, 200) << reply.body;
    bodies.push_back(reply.body);
  }
  // Since the bodies are equal, counting the projects in the first one covers them all.
  for (const auto& body : bodies) EXPECT_EQ(body, bodies[0]);
  EXPECT_EQ(Json::parse(bodies[0]).size(), 200u);

  // The 2030 date sorts ahead of the 2024-05-01 shared by the other 200, so the new project must
  // be at index 0 and the count must be 201. An answer kept from the first round would fail on
  // both.
  write_project("late", "workflow_ref: acme@v1\n", "2030-01-01");
  for (auto& client : clients) {
    const Json again = client->request("GET", "/api/projects").json();
    ASSERT_EQ(again.size(), 201u);
    EXPECT_EQ(again[0]["slug"], "late");
  }
}

// The run is only registered, never started: the refusal depends on the entry under the slug, not
// on any work being done.
TEST_F(ProjectRoutes, DeleteIsRefusedWhileAStageRunIsInFlight) {
  save_config();
  const fs::path folder = write_project("busy", "workflow_ref: acme@v1\n");
  auto app = make_app();
  // Must happen before the application is moved into RunningApp, after which the local pointer no
  // longer owns it.
  app->state()->runs().register_run(
      "busy", std::make_shared<orvik::operator_app::ActiveRun>(folder, stage_ids[0]));
  const RunningApp running(std::move(app));

  const auto reply = http_request(running.port(), "DELETE", "/api/projects/busy");
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.json(), (Json{{"detail",
                                 "Project 'busy' has a stage run in progress; wait for it to finish before "
                                 "deleting the project"}}));
  EXPECT_TRUE(fs::is_regular_file(folder / "index.md"));
}

TEST_F(ProjectRoutes, FilesAreListedReadAndWrittenInsideTheProjectOnly) {
  save_config();
  const fs::path folder = write_project("p", "workflow_ref: acme@v1\n");
  const RunningApp running(make_app());
  const auto port = running.port();

  // The project already holds index.md, so an empty array shows that the index does not count as a
  // listed file.
  EXPECT_EQ(http_request(port, "GET", "/api/projects/p/files").json(), Json::array());

  EXPECT_EQ(post_json(port, "/api/projects/p/files/brief.md", R"({"content": "# Brief \u00e9\n"})", "PUT").status, 204);
  EXPECT_EQ(read_file(folder / "brief.md"), "# Brief \xc3\xa9\n");
  // Empty content is valid and empties the existing file, whereas a body without "content" is a
  // 422. The two must not be confused, or a malformed request could wipe a file.
  EXPECT_EQ(post_json(port, "/api/projects/p/files/brief.md", R"({"content": ""})", "PUT").status, 204);
  EXPECT_EQ(read_file(folder / "brief.md"), "");
  EXPECT_EQ(post_json(port, "/api/projects/p/files/b.md", R"({})", "PUT").status, 422);

  write_file(folder / "a.md", "hello");
  // The bytes ff and fe cannot occur in UTF-8, which makes this file listable but not previewable:
  // it gives the 415 below.
  write_file(folder / "export.docx", std::string("PK\x03\x04\xff\xfe", 6));
  write_file(folder / "notes.md", "n");
  write_file(folder / "comments.md", "c");
  write_file(folder / ".hidden", "h");
  write_file(folder / ".history" / "stg.jsonl", "{}");
  write_file(folder / "sub" / "x.md", "x");
  write_file(root() / "outside.md", "secret");
  // Three links with different fates: leak.md points to an existing file outside the project,
  // dangling.md to a missing one outside, and alias.md to a file inside. Only the last may be
  // listed or read.
  fs::create_symlink(root() / "outside.md", folder / "leak.md");
  fs::create_symlink(root() / "nowhere.md", folder / "dangling.md");
  fs::create_symlink(folder / "a.md", folder / "alias.md");

  const Json files = http_request(port, "GET", "/api/projects/p/files").json();
  std::vector<std::string> names;
  for (const auto& entry : files) names.push_back(entry["name"].get<std::string>());
  // What is left out: index.md, notes.md, comments.md, dot names, folders and the two links that
  // leave the project. The empty brief.md stays, and the names are sorted.
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "alias.md", "brief.md", "export.docx"}));
  EXPECT_EQ(keys_of(files[0]), (std::vector<std::string>{"name", "size", "modified"}));
  EXPECT_EQ(files[0]["size"], 5);
  EXPECT_TRUE(files[0]["modified"].is_number_float());
  // "modified" is in seconds since the epoch, as a fraction. The file was written moments ago, so
  // a minute of tolerance is ample, while a value in milliseconds or in another epoch would be far
  // off.
  EXPECT_NEAR(files[0]["modified"].get<double>(),
              std::chrono::duration<double>(orvik::core::now().time_since_epoch()).count(), 60.0);

  const auto text = http_request(port, "GET", "/api/projects/p/files/a.md");
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.body, "hello");
  EXPECT_EQ(text.header("Content-Type").value_or("").rfind("text/markdown", 0), 0u);
  // Being left out of the listing does not make a file unreadable: notes.md can still be fetched
  // by name.
  EXPECT_EQ(http_request(port, "GET", "/api/projects/p/files/notes.md").body, "n");
  EXPECT_EQ(http_request(port, "GET", "/api/projects/p/files/alias.md").body, "hello");

  struct Case {
    const char* method;
    const char* encoded_name;
    int status;
    const char* detail;
  };
  // Names are percent-encoded so that dots, slashes and backslashes arrive inside a single path
  // segment: %2E%2E is "..", %5C a backslash, %2F a slash. Names that are refused give 400, while
  // an acceptable name with no regular file behind it, including the folder "sub", gives 404.
  const Case cases[] = {
      {"GET", "%2E%2E", 400, "Invalid filename"},
      {"GET", "%2E", 400, "Invalid filename"},
      {"GET", "a%5Cb.md", 400, "Invalid filename"},
      {"GET", "sub%2Fx.md", 400, "Invalid filename"},
      {"GET", "leak.md", 400, "Invalid filename"},
      {"GET", "dangling.md", 400, "Invalid filename"},
      {"PUT", "leak.md", 400, "Invalid filename"},
      {"PUT", "dangling.md", 400, "Invalid filename"},
      {"PUT", "%2E%2E", 400, "Invalid filename"},
      // A NUL would cut the name to "a.md"; other control characters likewise refused.
      {"GET", "a.md%00.txt", 400, "Invalid filename"},
      {"PUT", "a.md%00b.md", 400, "Invalid filename"},
      {"PUT", "new%0A.md", 400, "Invalid filename"},
      {"PUT", "new%7F.md", 400, "Invalid filename"},
      {"GET", "missing.md", 404, "File 'missing.md' not found"},
      {"GET", "sub", 404, "File 'sub' not found"},
      {"GET", "export.docx", 415, "File 'export.docx' is not UTF-8 text and cannot be previewed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.encoded_name);
    const auto reply =
        post_json(port, std::string("/api/projects/p/files/") + c.encoded_name, R"({"content": "overwritten"})", c.method);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json(), (Json{{"detail", c.detail}}));
  }
  // The PUT cases carried "overwritten", so these checks show that no write followed a link: the
  // outside file keeps its text, the dangling link's target was not created, and the name cut at a
  // NUL did not reach a.md.
  EXPECT_EQ(read_file(root() / "outside.md"), "secret");
  EXPECT_FALSE(fs::exists(root() / "nowhere.md"));
  EXPECT_EQ(http_request(port, "GET", "/api/projects/p/files/a.md").body, "hello");
}

TEST_F(ProjectRoutes, EventRowsComeNewestFirstWithTheSummaryAfterTheFirstSeparator) {
  save_config();
  const fs::path folder = write_project("p", "workflow_ref: acme@v1\n");
  const RunningApp running(make_app());
  EXPECT_EQ(http_request(running.port(), "GET", "/api/projects/p/events").json(), Json::array());

  // The separator is a middle dot, bytes c2 b7. The first entry has three of them, and only the
  // one after the stamp is cut away; the others remain in the summary. An entry without a
  // separator keeps its row with an empty summary, while a line that is not an entry gives no row.
  // The file runs oldest first and the reply reverses it.
  write_file(folder / "events.md",
             "# Events \xe2\x80\x94 C\n\n"
             "- **2024-05-01T10:00:00Z** \xc2\xb7 stg::a \xe2\x86\x92 stg::b \xc2\xb7 Ann \xc2\xb7 First\n"
             "- **2024-05-02T11:00:00Z** no separator here\n"
             "text that is not an entry\n");
  const auto reply = http_request(running.port(), "GET", "/api/projects/p/events");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json(),
            (Json{Json{{"stamp", "2024-05-02T11:00:00Z"}, {"summary", ""}},
                  Json{{"stamp", "2024-05-01T10:00:00Z"},
                       {"summary", "stg::a \xe2\x86\x92 stg::b \xc2\xb7 Ann \xc2\xb7 First"}}}));
}

TEST_F(ProjectRoutes, NotesBlocksAreAppendedTwoEmptyLinesApartWithTrailingSpaceRemoved) {
  save_config();
  const fs::path folder = write_project("p", "workflow_ref: acme@v1\n");
  const RunningApp running(make_app());
  const auto port = running.port();

  EXPECT_EQ(post_json(port, "/api/projects/p/notes/append", R"({"block": "First"})").status, 204);
  EXPECT_EQ(post_json(port, "/api/projects/p/notes/append", R"({"block": "Second   "})").status, 204);
  EXPECT_EQ(post_json(port, "/api/projects/p/notes/append", R"({"block": ""})").status, 422);
  // Each block ends with one newline, and the next is preceded by two empty lines, giving three
  // newlines in a row. The three spaces after "Second" are gone, and the refused empty block left
  // no trace.
  EXPECT_EQ(read_file(folder / "notes.md"), "First\n\n\nSecond\n");
  EXPECT_EQ(http_request(port, "GET", "/api/projects/p/files").json(), Json::array());
}

// Temporary siblings of a write cut short by a crash are not project files:
// never listed, and swept once they are stale.
TEST_F(ProjectRoutes, TemporarySiblingsAreNeverListedAndStaleOnesAreSwept) {
  save_config();
  const fs::path folder = write_project("p", "workflow_ref: acme@v1\n");
  write_file(folder / "brief.md", "b");
  write_file(folder / "comments.md.9f8e7d6c.tmp", "- [ ] half");
  write_file(folder / "brief.md.tmp", "half");
  write_file(folder / "old.md.tmp", "older half");
  // One minute past the age limit, so old.md.tmp counts as stale. The other two temporary files
  // were just written and stay below it.
  fs::last_write_time(folder / "old.md.tmp", fs::file_time_type::clock::now() -
                                                 orvik::project::STALE_TEMPORARY_AGE -
                                                 std::chrono::minutes(1));
  const RunningApp running(make_app());
  const Json files = http_request(running.port(), "GET", "/api/projects/p/files").json();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["name"], "brief.md");
  // Checked after the listing was answered, by which time the sweep must have run. Only age
  // decides: brief.md.tmp has the same kind of name and stays.
  EXPECT_FALSE(fs::exists(folder / "old.md.tmp"));
  EXPECT_TRUE(fs::exists(folder / "brief.md.tmp"));  // may belong to a write under way
  EXPECT_TRUE(fs::exists(folder / "comments.md.9f8e7d6c.tmp"));

  // A folder that only a crash during creation made blocks no slug.
  write_file(projects() / "zz" / "index.md.tmp", "");
  const auto created = post_json(running.port(), "/api/projects",
                                 R"({"slug": "zz", "client": "Zed", "workflow_ref": "acme@v1"})");
  // Any 2xx will do; what matters is that it is not the 409 for a slug in use, although the folder
  // "zz" already exists. The detail request that follows confirms the project can be opened.
  EXPECT_EQ(created.status / 100, 2) << created.body;
  EXPECT_EQ(http_request(running.port(), "GET", "/api/projects/zz").status, 200);
}

TEST_F(ProjectRoutes, VaultFilesAreServedSoThatNoBrowserRunsThem) {
  save_config();
  const fs::path folder = write_project("p", "workflow_ref: acme@v1\n");
  write_file(folder / "page.md", "<script>fetch('/api/projects')</script>\n");
  write_file(folder / "page.html", "<html><script>alert(1)</script></html>\n");
  const RunningApp running(make_app());
  for (const char* name : {"page.md", "page.html"}) {
    SCOPED_TRACE(name);
    const auto reply = http_request(running.port(), "GET", std::string("/api/projects/p/files/") + name);
    EXPECT_EQ(reply.status, 200);
    // The type is the same for page.html as for page.md, so the extension never yields an HTML
    // type. "nosniff" stops the browser from guessing HTML from the content, and the sandbox
    // policy keeps scripts from running even if the file is opened as a page. Each header covers a
    // case the others leave open.
    EXPECT_EQ(reply.header("Content-Type"), "text/markdown; charset=utf-8");
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.header("Content-Security-Policy"), "sandbox; default-src 'none'");
  }
}

TEST_F(ProjectRoutes, ANotesAppendTheDiskRefusesSaysWhyAndLeavesTheNotesAsTheyWere) {
  save_config();
  const fs::path folder = write_project("p", "workflow_ref: acme@v1\n");
  write_file(folder / "notes.md", "Kept block\n");
  const RunningApp running(make_app());
  const auto port = running.port();
  const std::string big = R"({"block": ")" + std::string(8192, 'x') + R"("})";
  {
    // The block of 8192 bytes cannot fit under a limit of 4096, so the write fails partway as on a
    // full disk. The limit object lives for this scope only, and the checks after it run without
    // the limit.
    const orvik::testing::FileSizeLimitForTests full_disk(4096);
    const auto refused = post_json(port, "/api/projects/p/notes/append", big);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.json(), (Json{{"detail", "Could not write 'notes.md': File too large"}}));
  }
  EXPECT_EQ(read_file(folder / "notes.md"), "Kept block\n");
  EXPECT_EQ(post_json(port, "/api/projects/p/notes/append", R"({"block": "Next"})").status, 204);
  // "Next" follows "Kept block" directly, two empty lines apart, so the failed append left neither
  // part of its text nor a stray separator behind.
  EXPECT_EQ(read_file(folder / "notes.md"), "Kept block\n\n\nNext\n");
}

}  // namespace
