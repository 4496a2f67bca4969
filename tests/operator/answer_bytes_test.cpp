// The heavy read answers are written as text rather than through one JSON
// tree; their bytes must stay exactly the one-line JSON of their value (", "
// and ": " separators, non-ASCII escaped, members in order).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/json_text.h"
#include "operator/project_answers.h"
#include "project/project_model.h"
#include "project/project_workflow.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/project_json_oracle.h"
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
using orvik::testing::RunningApp;
using orvik::testing::write_file;

// Publishes two workflows, one with a non-ASCII name, so that tests can pin projects to acme@v1 or
// beta@v1.
class AnswerBytes : public orvik::testing::OperatorApiTest {
 protected:
  void SetUp() override {
    for (const auto& [id, name] : {std::pair{"acme", "Acme Flow"}, std::pair{"beta", "B\u00e9ta \u2192 flow"}}) {
      orvik::workflow::save_workflow(vault(), orvik::testing::sample_workflow(id, name, {"Intake", "Draft \u00e9"}));
      orvik::workflow::publish(vault() / "workflows" / id);
    }
    // Can only be read after publish, since the reference names the published version v1.
    first_stage = orvik::workflow::load_ref("acme@v1", vault()).stages[0].id;
    save_config();
  }

  // Writes a project's index.md and returns the project folder. The given lines go into the front
  // matter verbatim, so they must be valid YAML and end with a newline; otherwise the closing
  // "---" would be glued to the last of them.
  fs::path write_project(const std::string& slug, const std::string& lines) {
    write_file(vault() / "projects" / slug / "index.md",
               "---\ntags: [ai-translator-project]\nphase: " + first_stage + "\nphase_entered: 2024-05-01\n" + lines +
                   "---\n");
    return vault() / "projects" / slug;
  }

  // Id of acme's first stage, which write_project puts down as the phase of every project, those
  // pinned to beta included.
  std::string first_stage;
};

// Parsing and dumping again must give the same bytes. This judges form alone, spacing and escapes
// for instance; a wrong value in the right form passes, which is why later tests compare with a
// tree built separately.
void expect_canonical(const std::string& body) {
  const Json value = Json::parse(body);
  EXPECT_EQ(body, orvik::core::dump_json_line(value));
}

// SetUp has published workflows but no project exists, so the listing must be an empty array and
// not null.
TEST_F(AnswerBytes, AnEmptyVaultListsAsAnEmptyArray) {
  const RunningApp running(make_app());
  const auto listed = http_request(running.port(), "GET", "/api/projects");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.header("Content-Type"), "application/json");
  EXPECT_EQ(listed.body, "[]");
}

TEST_F(AnswerBytes, ListingAndDetailAreTheOneLineJsonOfTheirValue) {
  write_project("one", "client: \"Caf\u00e9 \U0001F600 \\\"quoted\\\"\"\nworkflow_ref: acme@v1\nbit_us_tags: [a, b]\n");
  const fs::path tailored = write_project("two", "client: Zw\u00f6lf\nworkflow_ref: beta@v1\n"
                                                 "stage_inputs:\n  " + first_stage + ":\n    client: \"x\\ty\"\n");
  // Renames one stage for this project alone, with a non-ASCII name, so its stage texts differ
  // from those of the plain beta workflow.
  orvik::workflow::save_override(tailored, "v1", orvik::workflow::load_ref("beta@v1", vault()).stages[0].id,
                                 orvik::core::Mapping{{"name", "Eigene \u00dcbersicht"}});
  // No workflow called ghost was ever saved. The project must still be listed, with null in place
  // of its stages.
  write_project("three", "client: C\nworkflow_ref: ghost@v1\n");
  write_project("four", "client: D\nworkflow_ref: acme@v1\n");
  const RunningApp running(make_app());

  for (const char* target : {"/api/projects", "/api/projects/one", "/api/projects/two", "/api/projects/four"}) {
    SCOPED_TRACE(target);
    const auto reply = http_request(running.port(), "GET", target);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    expect_canonical(reply.body);
  }
  const Json items = http_request(running.port(), "GET", "/api/projects").json();
  ASSERT_EQ(items.size(), 4u);
  for (const auto& item : items) {
    SCOPED_TRACE(item["slug"].get<std::string>());
    // The stages have to follow the project's own members; a parsed comparison that ignored order
    // would miss this.
    EXPECT_EQ(orvik::testing::keys_of(item).back(), "stages");
    EXPECT_EQ(item["stages"].is_null(), item["slug"] == "three");
  }
}

// The listing as it was once built: the plain listing's projects, each as
// its tree with its workflow's stages (null when that cannot be loaded)
// after its members, written as one-line JSON.
std::string listing_as_tree(const fs::path& vault) {
  // Made an array explicitly, because a default Json is null and a vault without projects would
  // dump as "null" instead of "[]".
  Json items = Json::array();
  orvik::workflow::WorkflowCache workflows(vault);
  for (const auto& meta : orvik::project::list_projects(vault)) {
    Json item = orvik::testing::project_json_oracle(meta);
    // The try covers loading and converting alike, and stages is assigned only after the loop. A
    // failure halfway therefore leaves no partial list behind, just the null set below.
    try {
      const auto workflow = orvik::workflow::load_pinned_workflow(vault / "projects" / meta.slug, meta.workflow_ref,
                                                                  workflows);
      Json stages = Json::array();
      for (const auto& stage : workflow->stages) {
        Json json = orvik::workflow::to_json(stage);
        json.erase("prompt");
        json.erase("capability_pack_override");
        stages.push_back(std::move(json));
      }
      item["stages"] = std::move(stages);
    } catch (const std::exception&) {
      item["stages"] = nullptr;
    }
    items.push_back(std::move(item));
  }
  return orvik::core::dump_json_line(items);
}

TEST_F(AnswerBytes, ListingIsTheOneLineJsonOfTheTreeItWasBuiltAs) {
  write_project("plain", "client: Plain\nworkflow_ref: acme@v1\nopen_gaps: 3\n");
  write_project("hand-edited", "client: \"Caf\u00e9 \\u00e8 \\t \\\"q\\\"\" # note\n\nworkflow_ref: beta@v1\n"
                               "bit_us_tags:\n  - 'US 1'\n  - 2\nlast_event: ~\nspec_link: yes\n"
                               "stage_inputs:\n  " + first_stage + ":\n    client: \"x\\ty\\u0001\"\n    n: 5\n");
  write_project("flow", "client: Zw\u00f6lf \u2192\nworkflow_ref: acme@v1\nbit_us_tags: [a, b]\n");
  const fs::path tailored = write_project("tailored", "client: T\nworkflow_ref: beta@v1\n");
  orvik::workflow::save_override(tailored, "v1", orvik::workflow::load_ref("beta@v1", vault()).stages[0].id,
                                 orvik::core::Mapping{{"name", "Eigene \u00dcbersicht"}});
  // The overlay names version v9 while the project is pinned to v1. This test does not fix the
  // outcome itself; it requires the server and the tree to agree on it.
  const fs::path mismatched = write_project("mismatched", "client: M\nworkflow_ref: acme@v1\n");
  write_file(mismatched / "workflow.overrides.md", "---\noverride_version: v9\n---\n");
  const fs::path folder_overlay = write_project("folder-overlay", "client: F\nworkflow_ref: acme@v1\n");
  // A folder stands where the overlay file is expected, so the path exists but cannot be read as a
  // file.
  fs::create_directories(folder_overlay / "workflow.overrides.md");
  const fs::path linked_overlay = write_project("linked-overlay", "client: L\nworkflow_ref: beta@v1\n");
  write_file(linked_overlay / "elsewhere.md", "---\noverride_version: v1\nname: Linked\nstages: {}\n---\n");
  // The link target is relative and so resolves from the project folder, where elsewhere.md was
  // just written.
  fs::create_symlink("elsewhere.md", linked_overlay / "workflow.overrides.md");
  write_project("ghost", "client: G\nworkflow_ref: ghost@v1\n");
  write_project("legacy", "client: L\nworkflow_ref: playbook:acme\n");
  write_project("no-ref", "client: N\n");
  // The inserted lines end in CR LF while those around them end in LF, the slug is non-ASCII, and
  // the reference names the draft rather than a published version.
  write_project("crlf\u00e9", "client: C\r\nworkflow_ref: acme@draft\r\n");
  // The bracket is never closed, so this front matter does not parse.
  write_file(vault() / "projects" / "broken" / "index.md", "---\nclient: [\n---\n");
  const RunningApp running(make_app());

  const auto reply = http_request(running.port(), "GET", "/api/projects");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, listing_as_tree(vault()));
  // Twelve project folders were written and the broken one is left out, which gives 11. The count
  // is needed because the comparison above would also pass if both sides dropped the same project.
  EXPECT_EQ(Json::parse(reply.body).size(), 11u);
}

// The detail is written as text around stage texts kept between requests;
// its bytes must be those of the tree it was once built as: the project's
// members, then the rail of stages (no prompt, no capability pack) with
// their states, the current stage id and the workflow's name.
TEST_F(AnswerBytes, DetailIsTheOneLineJsonOfTheTreeItWasBuiltAs) {
  write_project("one", "client: \"Caf\u00e9 \U0001F600 \\\"quoted\\\"\"\nworkflow_ref: acme@v1\nbit_us_tags: [a, b]\n");
  const fs::path tailored = write_project("two", "client: Zw\u00f6lf\nworkflow_ref: beta@v1\n");
  // The tab and the \x01 byte have to come out as JSON escapes in the stage text.
  orvik::workflow::save_override(tailored, "v1", orvik::workflow::load_ref("beta@v1", vault()).stages[1].id,
                                 orvik::core::Mapping{{"name", "Eigene \u00dcbersicht\t\x01"}});
  const std::string second_stage = orvik::workflow::load_ref("acme@v1", vault()).stages[1].id;
  // Written by hand because write_project always uses the first stage as phase. Here the second
  // stage is current, so the rail has a stage before the current one; the project after this uses
  // the phase closed.
  write_file(vault() / "projects" / "later" / "index.md",
             "---\ntags: [ai-translator-project]\nclient: L\nphase: " + second_stage +
                 "\nphase_entered: 2024-05-01\nworkflow_ref: acme@v1\nlast_event: \"x\\ny\"\n---\n");
  write_file(vault() / "projects" / "done" / "index.md",
             "---\ntags: [ai-translator-project]\nclient: D\nphase: closed\nphase_entered: 2024-05-01\n"
             "workflow_ref: beta@v1\n---\n");
  // Settled workflow files are kept, so the second round reads kept texts.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const RunningApp running(make_app());
  // Serves as the source of the expected project members, so the detail is also held to agree with
  // the listing.
  const Json listed = http_request(running.port(), "GET", "/api/projects").json();

  // Both rounds must give identical bytes, whether a stage text was just written or kept from an
  // earlier request.
  for (int round = 0; round < 2; ++round) {
    for (const auto& item : listed) {
      const std::string slug = item["slug"].get<std::string>();
      SCOPED_TRACE(slug + ", round " + std::to_string(round));
      Json expected = item;
      expected.erase("stages");
      // A fresh cache for each project, separate from the server's, so the expected rail is read
      // from the files again.
      orvik::workflow::WorkflowCache workflows(vault());
      // The reference is read as a string, which would throw on null; each of the four projects
      // here has one.
      const auto workflow = orvik::workflow::load_pinned_workflow(
          vault() / "projects" / slug, std::optional(item["workflow_ref"].get<std::string>()), workflows);
      Json rail = Json::array();
      for (const auto& status : orvik::project::compute_stage_statuses(workflow->stages, item["phase"].get<std::string>())) {
        Json stage = orvik::workflow::to_json(status.stage);
        stage.erase("prompt");
        stage.erase("capability_pack_override");
        rail.push_back(Json{{"stage", std::move(stage)}, {"state", status.state}});
      }
      // These three members must be added in this order, as the text comparison below depends on
      // where each one stands.
      expected["workflow_stages"] = std::move(rail);
      // Copied from the phase as it is, so the done project expects closed here.
      expected["current_stage_id"] = item["phase"];
      expected["workflow_name"] = workflow->name;

      const auto reply = http_request(running.port(), "GET", "/api/projects/" + slug);
      ASSERT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(reply.header("Content-Type"), "application/json");
      EXPECT_EQ(reply.body, orvik::core::dump_json_line(expected));
    }
  }
}

}  // namespace
