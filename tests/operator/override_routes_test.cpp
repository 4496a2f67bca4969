/*
 * Tests over HTTP the routes that list, store and delete a project's per-stage overrides and that
 * preview or carry out a move to another workflow version. The fixture publishes two versions of
 * one workflow; a test then writes a project index with a chosen reference, often an overlay file
 * too, sends requests and reads both files back. The overlay carries the version it was made for,
 * and much of what is checked is how that label and the project's pin must agree. Refused requests
 * are expected to leave the files as they were. The configuration is saved before the app starts.
 */
#include "operator/override_routes.h"

#include <gtest/gtest.h>

#include "core/json_text.h"
#include "operator/app.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::core::Mapping;
using orvik::core::Value;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::RunningApp;
using orvik::testing::write_file;

// The number in an id is the stage's position, so Draft and Review share 02. Draft exists only in
// v1 and Review only in v2, while Intake is in both.
const std::string kIntake = "stg::01-intake";
const std::string kDraft = "stg::02-draft";
const std::string kReview = "stg::02-review";

class OverrideRoutes : public orvik::testing::OperatorApiTest {
 protected:
  // acme v1: Intake, Draft. v2: Intake with another goal and output list,
  // Review instead of Draft. The draft stays equal to v2.
  void SetUp() override {
    // The order of the two save and publish pairs decides the numbers: the first becomes v1, the
    // second v2.
    orvik::workflow::save_workflow(vault(), orvik::testing::sample_workflow("acme", "Acme", {"Intake", "Draft"}));
    orvik::workflow::publish(vault() / "workflows" / "acme");
    auto v2 = orvik::testing::sample_workflow("acme", "Acme", {"Intake", "Review"});
    // These two changes are the ones the preview test expects to see reported for Intake, as goal
    // and artifacts.
    v2.stages[0].goal = "Scope the work";
    v2.stages[0].artifact_outputs = {"scope.md"};
    v2.stages[0].name = "Intake";
    orvik::workflow::save_workflow(vault(), v2);
    orvik::workflow::publish(vault() / "workflows" / "acme");
  }

  fs::path folder(const std::string& slug = "p") const { return vault() / "projects" / slug; }
  fs::path overlay(const std::string& slug = "p") const { return folder(slug) / orvik::workflow::OVERRIDE_FILENAME; }

  // The reference line is inserted as it is, so it must bring its own line break. The default
  // phase, Draft, is a stage that v2 does not have.
  void write_project(const std::string& ref_line, const std::string& phase = kDraft,
                     const std::string& slug = "p") const {
    write_file(folder(slug) / "index.md", "---\ntags: [ai-translator-project]\nclient: C\nphase: " + phase +
                                              "\nphase_entered: 2024-05-01\n" + ref_line + "---\n# C\n");
  }
  std::string index() const { return read_file(folder() / "index.md"); }

  // Builds the complete error body, so a comparison with it also fails if the reply carries extra
  // keys.
  static Json detail(const std::string& message) { return Json{{"detail", message}}; }
};

struct Call {
  const char* method;
  std::string target;
  const char* body;
};

// The bodies and queries are valid for their routes, so an error reply comes from resolving the
// project and not from the request itself.
std::vector<Call> every_route(const std::string& slug) {
  const std::string base = "/api/projects/" + slug + "/workflow";
  return {{"GET", base + "/overrides", ""},
          {"PUT", base + "/overrides/stg::01-intake", R"({"fields": {}})"},
          {"DELETE", base + "/overrides/stg::01-intake", ""},
          {"GET", base + "/upgrade-preview?to=v2", ""},
          {"POST", base + "/upgrade", R"({"to": "v2"})"}};
}

// The checks run in a fixed order: configuration, then the slug's form, then the project's
// existence. Each of the five routes must give the same status and message.
TEST_F(OverrideRoutes, EveryRouteResolvesTheProjectFirst) {
  struct Case {
    bool configured;
    const char* slug;
    int status;
    std::string message;
  };
  // The messages show the slug after URL decoding: a%20b is reported as 'a b' and %2E%2E as '..',
  // so the escaped form does not slip past the slug check.
  const Case cases[] = {
      {false, "p", 409, "Onboarding not complete"},
      {true, "a%20b", 400, "Invalid project slug: 'a b'"},
      {true, "%2E%2E", 400, "Invalid project slug: '..'"},
      {true, "ghost", 404, "Project 'ghost' not found"},
  };
  for (const auto& c : cases) {
    // The configuration is put in place or taken away before a new app is started for each case.
    fs::remove(config_file());
    if (c.configured) save_config();
    const RunningApp running(make_app());
    for (const auto& call : every_route(c.slug)) {
      SCOPED_TRACE(std::string(call.method) + " " + call.target);
      const auto reply = post_json(running.port(), call.target, call.body, call.method);
      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(reply.json(), detail(c.message));
    }
  }
}

// A missing reference is reported first, then one that cannot be parsed, and last one that parses
// but is not a version pin. The first two messages are shared by the three routes; the last one
// differs between storing an override and upgrading.
TEST_F(OverrideRoutes, ReferenceGuardsAnswerInOrderAndWriteNothing) {
  save_config();
  const RunningApp running(make_app());
  const auto port = running.port();
  const std::string unparsable =
      "Invalid workflow_ref 'acme@latest': expected '<id>@vN', '<id>@draft', or '<source>:<id>'";
  struct Case {
    const char* ref_line;
    const char* route;  // put, preview or upgrade
    std::string message;
  };
  const Case cases[] = {
      {"", "put", "Project has no workflow_ref"},
      {"workflow_ref: ''\n", "preview", "Project has no workflow_ref"},
      {"", "upgrade", "Project has no workflow_ref"},
      {"workflow_ref: acme@latest\n", "put", unparsable},
      {"workflow_ref: acme@latest\n", "preview", unparsable},
      {"workflow_ref: acme@latest\n", "upgrade", unparsable},
      {"workflow_ref: acme@draft\n", "put", "Overrides require a version pin (run migration first if legacy)"},
      {"workflow_ref: builder:acme\n", "put", "Overrides require a version pin (run migration first if legacy)"},
      {"workflow_ref: acme@draft\n", "preview", "Only version-pinned projects can be upgraded"},
      {"workflow_ref: playbook:acme\n", "upgrade", "Only version-pinned projects can be upgraded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " with " + c.ref_line);
    fs::remove_all(folder());
    write_project(c.ref_line);
    const std::string before = index();
    const std::string route = c.route;
    // Preview is a GET with its target in the query, while the other two send a JSON body. The
    // requests are valid in themselves, so the 409 comes from the reference.
    const auto reply =
        route == "put"       ? post_json(port, "/api/projects/p/workflow/overrides/" + kIntake, R"({"fields": {"goal": "x"}})", "PUT")
        : route == "preview" ? http_request(port, "GET", "/api/projects/p/workflow/upgrade-preview?to=v2")
                             : post_json(port, "/api/projects/p/workflow/upgrade", R"({"to": "v2"})");
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.json(), detail(c.message));
    EXPECT_EQ(index(), before);
    EXPECT_FALSE(fs::exists(overlay()));
  }
}

// Three puts in a row: the first creates the overlay, the second replaces an entry in a file
// edited by hand, and the third adds another entry beside it.
TEST_F(OverrideRoutes, PutReplacesOneStageEntryWholeKeepingTheRestOfTheFile) {
  save_config();
  const RunningApp running(make_app());
  const auto port = running.port();
  write_project("workflow_ref: acme@v2\n");
  const std::string route = "/api/projects/p/workflow/overrides/";

  auto reply = post_json(port, route + kIntake, R"({"fields": {"goal": "First", "gate": true}})", "PUT");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Compares the raw text, so the order of the keys and the spacing count as well.
  EXPECT_EQ(reply.body, R"({"override_version": "v2", "stage_id": "stg::01-intake"})");

  // Workflow-level keys and a body written by hand survive later puts.
  write_file(overlay(), "---\noverride_version: v2\nname: Custom\nstages:\n  " + kIntake +
                            ":\n    goal: First\n---\n\nHand notes.\n");
  // Text that a YAML reader could take for something else stays text; the
  // stage id is not checked.
  reply = post_json(port, route + kIntake,
                    R"({"fields": {"prompt": "yes", "goal": "2024-01-02", "label": "007", "n": 7, "x": 1.5, "o": null}})",
                    "PUT");
  ASSERT_EQ(reply.status, 200) << reply.body;
  reply = post_json(port, route + "stg::99-unknown", R"({"fields": {"goal": "kept"}})", "PUT");
  ASSERT_EQ(reply.status, 200) << reply.body;

  const auto loaded = orvik::workflow::load_overrides(folder(), "v2");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->workflow_fields, (Mapping{{"name", "Custom"}}));
  // The old goal, First, is gone because an entry is replaced and not merged. The texts yes,
  // 2024-01-02 and 007 come back as strings, 7 and 1.5 as numbers and null as an empty value.
  EXPECT_EQ(loaded->stages,
            (Mapping{{kIntake, Mapping{{"prompt", "yes"}, {"goal", "2024-01-02"}, {"label", "007"}, {"n", 7},
                                       {"x", 1.5}, {"o", Value()}}},
                     {"stg::99-unknown", Mapping{{"goal", "kept"}}}}));
  EXPECT_NE(read_file(overlay()).find("\nHand notes.\n"), std::string::npos);

  // The listing names the entries, sorted.
  EXPECT_EQ(http_request(port, "GET", "/api/projects/p/workflow/overrides").json(),
            (Json{{"override_version", "v2"}, {"stage_ids", {kIntake, "stg::99-unknown"}}}));
}

// An overlay labelled v1 under a v2 pin is a conflict, 409, and one that cannot be parsed gives
// 400. In both cases the file must stay byte for byte the same.
TEST_F(OverrideRoutes, PutRefusesAnOverlayMadeForAnotherVersionOrUnreadable) {
  save_config();
  const RunningApp running(make_app());
  const auto port = running.port();
  write_project("workflow_ref: acme@v2\n");
  struct Case {
    const char* overlay;
    int status;
    std::string detail_start;
  };
  const Case cases[] = {
      {"---\noverride_version: v1\nstages: {}\n---\n", 409,
       (vault() / "projects" / "p" / "workflow.overrides.md").string() +
           ": override_version='v1' != pinned_version='v2'"},
      {"---\nstages: [\n---\n", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overlay);
    write_file(overlay(), c.overlay);
    const auto reply = post_json(port, "/api/projects/p/workflow/overrides/" + kIntake,
                                 R"({"fields": {"goal": "x"}})", "PUT");
    EXPECT_EQ(reply.status, c.status);
    // Compares only as many characters as the expected start has, which leaves the wording after
    // it open.
    EXPECT_EQ(reply.json()["detail"].get<std::string>().substr(0, c.detail_start.size()), c.detail_start);
    EXPECT_EQ(read_file(overlay()), c.overlay);
  }
  // The body's fields must be an object.
  for (const char* body : {R"({})", R"({"fields": []})", R"({"fields": "goal"})"}) {
    SCOPED_TRACE(body);
    // The overlay left by the last case is still the unparsable one, which gives 400 for a valid
    // body. Getting 422 here shows that the body is checked before the overlay is read.
    EXPECT_EQ(post_json(port, "/api/projects/p/workflow/overrides/" + kIntake, body, "PUT").status, 422);
  }
}

// An overlay may move a stage's files around the project, never out of it:
// the body check's answer names each broken entry, and nothing is written.
TEST_F(OverrideRoutes, PutRefusesArtifactPathsOutsideTheProject) {
  save_config();
  const RunningApp running(make_app());
  const auto port = running.port();
  write_project("workflow_ref: acme@v2\n");
  const std::string route = "/api/projects/p/workflow/overrides/" + kIntake;
  const std::string relative = "Artifact path must be relative to the project folder";
  const std::string outside = "Artifact path must not lead outside the project folder";
  struct Case {
    const char* fields;
    Json detail;
  };
  // Each loc leads to the broken entry by its index: in the second case draft.md at 0 is fine and
  // the path at 1 is reported. The input a/../../b goes down into a, back to the project folder
  // and then one level above it, so it is refused although it does not begin with two dots.
  const Case cases[] = {
      {R"({"artifact_inputs": ["/home/me/.ssh/id_rsa"]})",
       Json::array({{{"loc", {"body", "fields", "artifact_inputs", 0}},
                     {"msg", relative},
                     {"type", "value_error"}}})},
      {R"({"goal": "g", "artifact_outputs": ["draft.md", "../../../../tmp/x.md"], "artifact_inputs": ["a/../../b"]})",
       Json::array({{{"loc", {"body", "fields", "artifact_outputs", 1}},
                     {"msg", outside},
                     {"type", "value_error"}},
                    {{"loc", {"body", "fields", "artifact_inputs", 0}},
                     {"msg", outside},
                     {"type", "value_error"}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    const auto reply =
        post_json(port, route, std::string(R"({"fields": )") + c.fields + "}", "PUT");
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.json(), (Json{{"detail", c.detail}}));
    // One bad path refuses the whole request: the valid goal in the second case is not stored
    // either.
    EXPECT_FALSE(fs::exists(overlay()));
  }
  // Subfolders inside the project are accepted, so the refusals above are not simply due to
  // artifact lists being present.
  const auto kept = post_json(
      port, route,
      R"({"fields": {"artifact_inputs": ["drafts/brief.md"], "artifact_outputs": ["out/x.md"]}})",
      "PUT");
  EXPECT_EQ(kept.status, 200) << kept.body;
}

// Storing does not check the input type, so the bad entry is only noticed when the project is
// opened. By then the request is fine and the stored data is wrong, hence 500 and not a 4xx
// status.
TEST_F(OverrideRoutes, AnOverlayThatBreaksAFieldRuleIsTheVaultsFaultNotTheRequests) {
  save_config();
  write_project("workflow_ref: acme@v1\n", kIntake);
  const RunningApp running(make_app());
  const auto port = running.port();
  // Stored as given: only artifact paths are checked when an entry is saved.
  const auto saved =
      post_json(port, "/api/projects/p/workflow/overrides/" + kIntake,
                R"({"fields": {"operator_inputs": [{"id": "i", "key": "k", "label": "L",
                                   "type": "hologram"}]}})",
                "PUT");
  ASSERT_EQ(saved.status, 200) << saved.body;
  const auto opened = http_request(port, "GET", "/api/projects/p");
  EXPECT_EQ(opened.status, 500);
  // The reply gives only the general text and says nothing about the entry that failed.
  EXPECT_EQ(opened.json(), detail("Internal Server Error"));
  // Taking the entry out mends the project.
  EXPECT_EQ(http_request(port, "DELETE", "/api/projects/p/workflow/overrides/" + kIntake).status,
            204);
  EXPECT_EQ(http_request(port, "GET", "/api/projects/p").status, 200);
}

// Deleting does not look at the kind of reference, unlike storing: the cases include a draft and a
// legacy reference, for which a put is refused.
TEST_F(OverrideRoutes, DeleteClearsOneEntryWhateverThePin) {
  save_config();
  const RunningApp running(make_app());
  const auto port = running.port();
  const std::string route = "/api/projects/p/workflow/overrides/";
  for (const char* ref_line : {"workflow_ref: acme@v1\n", "workflow_ref: acme@draft\n", "workflow_ref: builder:x\n", ""}) {
    SCOPED_TRACE(ref_line);
    fs::remove_all(folder());
    write_project(ref_line);
    // No overlay file: nothing to do.
    auto reply = http_request(port, "DELETE", route + kIntake);
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.body, "");
    EXPECT_FALSE(fs::exists(overlay()));

    write_file(overlay(), "---\noverride_version: v1\nstages:\n  " + kIntake + ":\n    goal: a\n  " + kDraft +
                              ":\n    goal: b\n---\n");
    // Removing an entry that is not there also answers 204 and leaves the others alone, so
    // repeating a delete does no harm.
    EXPECT_EQ(http_request(port, "DELETE", route + "stg::77-none").status, 204);
    EXPECT_EQ(http_request(port, "DELETE", route + kIntake).status, 204);
    // The version given here is the overlay's own label, v1, which is needed whatever the project
    // itself is pinned to.
    const auto left = orvik::workflow::load_overrides(folder(), "v1");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->stages, (Mapping{{kDraft, Mapping{{"goal", "b"}}}}));
    // The last entry takes the file with it.
    EXPECT_EQ(http_request(port, "DELETE", route + kDraft).status, 204);
    EXPECT_FALSE(fs::exists(overlay()));
  }
}

TEST_F(OverrideRoutes, ListingWithoutAVersionPinOrOverlayIsEmpty) {
  save_config();
  const RunningApp running(make_app());
  const auto port = running.port();
  struct Case {
    const char* ref_line;
    Json expected;
  };
  // The reply for projects without a version pin: the version is null, but the id list is still a
  // list, so a client can loop over it in each case.
  const Json none{{"override_version", nullptr}, {"stage_ids", Json::array()}};
  // A version pin is reported even when no overlay exists. The reference nonsense does not parse,
  // yet the listing answers 200 where a put would give 409.
  const Case cases[] = {
      {"workflow_ref: acme@v2\n", Json{{"override_version", "v2"}, {"stage_ids", Json::array()}}},
      {"workflow_ref: acme@draft\n", none},
      {"workflow_ref: builder:acme\n", none},
      {"workflow_ref: nonsense\n", none},
      {"", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref_line);
    fs::remove_all(folder());
    write_project(c.ref_line);
    const auto reply = http_request(port, "GET", "/api/projects/p/workflow/overrides");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json(), c.expected);
  }
  // An overlay that cannot be read is a fault of the vault.
  fs::remove_all(folder());
  write_project("workflow_ref: acme@v2\n");
  // The first overlay is labelled v1 while the project is on v2; the second has no label at all.
  // Listing reports both as 500, whereas a put answers the version mismatch with 409.
  for (const char* broken : {"---\noverride_version: v1\n---\n", "---\nstages: {}\n---\n"}) {
    SCOPED_TRACE(broken);
    write_file(overlay(), broken);
    EXPECT_EQ(http_request(port, "GET", "/api/projects/p/workflow/overrides").status, 500);
  }
}

// The preview compares the pinned version with the target and also names overlay entries that
// would have no stage there. It only reads, which the last check confirms for the overlay.
TEST_F(OverrideRoutes, PreviewListsStageChangesAndOverlayEntriesTheTargetLacks) {
  save_config();
  const RunningApp running(make_app());
  const auto port = running.port();
  write_project("workflow_ref: acme@v1\n");
  write_file(overlay(), "---\noverride_version: v1\nstages:\n  " + kDraft + ":\n    goal: a\n  " + kIntake +
                            ":\n    goal: b\n  stg::00-gone:\n    goal: c\n---\n");
  const std::string before = read_file(overlay());

  auto reply = http_request(port, "GET", "/api/projects/p/workflow/upgrade-preview?to=v2");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Stage changes come as added, removed, then modified. Of the overlay's three entries, Intake
  // exists in v2 and is no conflict. The other two keep the file's order, Draft before 00-gone,
  // where sorting by id would turn them round.
  EXPECT_EQ(reply.json(),
            (Json{{"from_version", "v1"},
                  {"to_version", "v2"},
                  {"stages_changed",
                   {Json{{"stage_id", kReview}, {"change", "added"}, {"field_changes", Json::array()}},
                    Json{{"stage_id", kDraft}, {"change", "removed"}, {"field_changes", Json::array()}},
                    Json{{"stage_id", kIntake}, {"change", "modified"}, {"field_changes", {"goal", "artifacts"}}}}},
                  {"overlay_conflicts", {kDraft, "stg::00-gone"}}}));

  // The same pin, and the draft, which equals v2 here.
  reply = http_request(port, "GET", "/api/projects/p/workflow/upgrade-preview?to=v1");
  // Source and target are both v1, so there is nothing to report.
  EXPECT_EQ(reply.json()["stages_changed"], Json::array());
  reply = http_request(port, "GET", "/api/projects/p/workflow/upgrade-preview?to=draft");
  EXPECT_EQ(reply.json()["to_version"], "draft");
  // The same three changes as for v2: one added, one removed and one modified.
  EXPECT_EQ(reply.json()["stages_changed"].size(), 3u);

  struct Refusal {
    std::string query;
    int status;
    std::string message_start;
  };
  // The target is joined to the pinned workflow's id before it is parsed. So v9 is well formed and
  // fails because its folder is missing, while x gives acme@x, which does not parse. Both are 404
  // here; leaving the parameter out is 422.
  const Refusal refusals[] = {
      {"?to=v9", 404, "No such version at " + (vault() / "workflows" / "acme" / "versions" / "v9").string()},
      {"?to=x", 404, "Invalid workflow_ref 'acme@x': expected '<id>@vN', '<id>@draft', or '<source>:<id>'"},
      {"?to=", 404, "Invalid workflow_ref 'acme@'"},
      {"", 422, ""},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.query);
    reply = http_request(port, "GET", "/api/projects/p/workflow/upgrade-preview" + r.query);
    EXPECT_EQ(reply.status, r.status);
    if (!r.message_start.empty()) {
      EXPECT_EQ(reply.json()["detail"].get<std::string>().substr(0, r.message_start.size()), r.message_start);
    }
  }
  EXPECT_EQ(read_file(overlay()), before);
}

// An upgrade touches two files, the pin in the index and the label in the overlay. They have to
// change together, because an overlay whose label differs from the pin is refused by the other
// routes.
TEST_F(OverrideRoutes, UpgradeMovesThePinAndRelabelsTheOverlayUnlessThePhaseWouldVanish) {
  save_config();
  const RunningApp running(make_app());
  const auto port = running.port();
  // Holds a workflow-level key, a quoted value, entries out of id order and a hand-written body,
  // so that the exact comparison later shows whether rewriting the label disturbs the rest.
  const std::string overlay_text = "---\noverride_version: v1\nname: Custom\nstages:\n  " + kDraft +
                                   ":\n    goal: a\n  " + kIntake + ":\n    prompt: 'yes'\n---\n\nNotes.\n";

  // The current stage is gone in v2: nothing is written.
  write_project("workflow_ref: acme@v1\n", kDraft);
  write_file(overlay(), overlay_text);
  // Taken before the request, to show that the refusal leaves the pin as it was.
  const std::string before = index();
  auto reply = post_json(port, "/api/projects/p/workflow/upgrade", R"({"to": "v2"})");
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.json(), detail("Project is on stage 'stg::02-draft', which does not exist in v2. Advance past "
                                 "this stage first, or upgrade to a version that still contains it."));
  EXPECT_EQ(index(), before);
  EXPECT_EQ(read_file(overlay()), overlay_text);

  struct Case {
    const char* phase;
    const char* to;
  };
  // closed is not a stage id, yet it does not block the move as the missing Draft does. Intake
  // exists in both versions, and moving to v1, the version already pinned, is accepted as well.
  const Case moves[] = {{"closed", "v2"}, {"stg::01-intake", "v2"}, {"stg::01-intake", "v1"}};
  for (const auto& c : moves) {
    SCOPED_TRACE(std::string(c.phase) + " to " + c.to);
    // Both files are written anew in each round, because the round before has moved the pin and
    // the label.
    write_project("workflow_ref: acme@v1\n", c.phase);
    write_file(overlay(), overlay_text);
    reply = post_json(port, "/api/projects/p/workflow/upgrade", Json{{"to", c.to}}.dump());
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json(), (Json{{"workflow_ref", std::string("acme@") + c.to}}));
    // The line breaks around the reference make sure that the whole line matches and that no other
    // text follows the version.
    EXPECT_NE(index().find("\nworkflow_ref: acme@" + std::string(c.to) + "\n"), std::string::npos) << index();
    std::string relabelled = overlay_text;
    // The first v1 in the text is the one after override_version, so exactly two characters
    // change. For a move to v1 the expected text is the original one.
    relabelled.replace(relabelled.find("v1"), 2, c.to);
    EXPECT_EQ(read_file(overlay()), relabelled);
    // No event line for an upgrade.
    EXPECT_FALSE(fs::exists(folder() / "events.md"));
  }

  // Moved to the draft, the overlay follows, but the project is no longer
  // version-pinned.
  write_project("workflow_ref: acme@v2\n", kIntake);
  write_file(overlay(), "---\noverride_version: v2\nstages: {}\n---\n");
  reply = post_json(port, "/api/projects/p/workflow/upgrade", R"({"to": "draft"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The loader is asked for the label draft, so this shows that the overlay was relabelled along
  // with the pin.
  EXPECT_EQ(orvik::workflow::load_overrides(folder(), "draft")->override_version, "draft");
  // The way back is closed: with a draft reference, the upgrade route refuses even a version that
  // exists. The put below is refused for the same reason.
  EXPECT_EQ(post_json(port, "/api/projects/p/workflow/upgrade", R"({"to": "v2"})").json(),
            detail("Only version-pinned projects can be upgraded"));
  EXPECT_EQ(post_json(port, "/api/projects/p/workflow/overrides/" + kIntake, R"({"fields": {}})", "PUT").json(),
            detail("Overrides require a version pin (run migration first if legacy)"));

  // Without an overlay only the index changes; bad targets are refused.
  fs::remove_all(folder());
  // The phase closed lets the move to v2 through without a stage that both versions share.
  write_project("workflow_ref: acme@v1\n", "closed");
  EXPECT_EQ(post_json(port, "/api/projects/p/workflow/upgrade", R"({"to": "v2"})").status, 200);
  EXPECT_FALSE(fs::exists(overlay()));
  // v7 has the form of a version but does not exist, which gives 404; a bare v already fails the
  // check of the request body, which gives 422.
  EXPECT_EQ(post_json(port, "/api/projects/p/workflow/upgrade", R"({"to": "v7"})").status, 404);
  EXPECT_EQ(post_json(port, "/api/projects/p/workflow/upgrade", R"({"to": "v"})").status, 422);
  // Checked after the two refused requests, so it shows both that the first move reached the index
  // and that the bad targets did not change it.
  EXPECT_NE(index().find("\nworkflow_ref: acme@v2\n"), std::string::npos);
}

}  // namespace
