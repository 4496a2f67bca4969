// The heavy read answers are written as text rather than through one JSON
// tree; their bytes must stay exactly the one-line JSON of their value (", "
// and ": " separators, non-ASCII escaped, members in order).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/json_text.h"
#include "project/project_workflow.h"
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
using orvik::testing::RunningApp;
using orvik::testing::write_file;

class AnswerBytes : public orvik::testing::OperatorApiTest {
 protected:
  void SetUp() override {
    for (const auto& [id, name] : {std::pair{"acme", "Acme Flow"}, std::pair{"beta", "B\u00e9ta \u2192 flow"}}) {
      orvik::workflow::save_workflow(vault(), orvik::testing::sample_workflow(id, name, {"Intake", "Draft \u00e9"}));
      orvik::workflow::publish(vault() / "workflows" / id);
    }
    first_stage = orvik::workflow::load_ref("acme@v1", vault()).stages[0].id;
    save_config();
  }

  fs::path write_project(const std::string& slug, const std::string& lines) {
    write_file(vault() / "projects" / slug / "index.md",
               "---\ntags: [ai-translator-project]\nphase: " + first_stage + "\nphase_entered: 2024-05-01\n" + lines +
                   "---\n");
    return vault() / "projects" / slug;
  }

  std::string first_stage;
};

void expect_canonical(const std::string& body) {
  const Json value = Json::parse(body);
  EXPECT_EQ(body, orvik::core::dump_json_line(value));
}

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
  orvik::workflow::save_override(tailored, "v1", orvik::workflow::load_ref("beta@v1", vault()).stages[0].id,
                                 orvik::core::Mapping{{"name", "Eigene \u00dcbersicht"}});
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
    EXPECT_EQ(orvik::testing::keys_of(item).back(), "stages");
    EXPECT_EQ(item["stages"].is_null(), item["slug"] == "three");
  }
}

// The detail is written as text around stage texts kept between requests;
// its bytes must be those of the tree it was once built as: the project's
// members, then the rail of stages (no prompt, no capability pack) with
// their states, the current stage id and the workflow's name.
TEST_F(AnswerBytes, DetailIsTheOneLineJsonOfTheTreeItWasBuiltAs) {
  write_project("one", "client: \"Caf\u00e9 \U0001F600 \\\"quoted\\\"\"\nworkflow_ref: acme@v1\nbit_us_tags: [a, b]\n");
  const fs::path tailored = write_project("two", "client: Zw\u00f6lf\nworkflow_ref: beta@v1\n");
  orvik::workflow::save_override(tailored, "v1", orvik::workflow::load_ref("beta@v1", vault()).stages[1].id,
                                 orvik::core::Mapping{{"name", "Eigene \u00dcbersicht\t\x01"}});
  const std::string second_stage = orvik::workflow::load_ref("acme@v1", vault()).stages[1].id;
  write_file(vault() / "projects" / "later" / "index.md",
             "---\ntags: [ai-translator-project]\nclient: L\nphase: " + second_stage +
                 "\nphase_entered: 2024-05-01\nworkflow_ref: acme@v1\nlast_event: \"x\\ny\"\n---\n");
  write_file(vault() / "projects" / "done" / "index.md",
             "---\ntags: [ai-translator-project]\nclient: D\nphase: closed\nphase_entered: 2024-05-01\n"
             "workflow_ref: beta@v1\n---\n");
  // Settled workflow files are kept, so the second round reads kept texts.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const RunningApp running(make_app());
  const Json listed = http_request(running.port(), "GET", "/api/projects").json();

  for (int round = 0; round < 2; ++round) {
    for (const auto& item : listed) {
      const std::string slug = item["slug"].get<std::string>();
      SCOPED_TRACE(slug + ", round " + std::to_string(round));
      Json expected = item;
      expected.erase("stages");
      orvik::workflow::WorkflowCache workflows(vault());
      const auto workflow = orvik::workflow::load_pinned_workflow(
          vault() / "projects" / slug, std::optional(item["workflow_ref"].get<std::string>()), workflows);
      Json rail = Json::array();
      for (const auto& status : orvik::project::compute_stage_statuses(workflow->stages, item["phase"].get<std::string>())) {
        Json stage = orvik::workflow::to_json(status.stage);
        stage.erase("prompt");
        stage.erase("capability_pack_override");
        rail.push_back(Json{{"stage", std::move(stage)}, {"state", status.state}});
      }
      expected["workflow_stages"] = std::move(rail);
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
