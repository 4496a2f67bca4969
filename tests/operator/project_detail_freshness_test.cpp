// The detail and the listing keep parsed workflows between requests; a
// workflow edited by hand, or a project's overlay added, between two
// requests must show in the second answer.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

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
using orvik::testing::read_file;
using orvik::testing::RunningApp;
using orvik::testing::write_file;

class ProjectDetailFreshness : public orvik::testing::OperatorApiTest {
 protected:
  void SetUp() override {
    orvik::workflow::save_workflow(vault(), orvik::testing::sample_workflow("acme", "Acme", {"Intake", "Draft"}));
    orvik::workflow::publish(vault() / "workflows" / "acme");
    published = orvik::workflow::version_path(vault() / "workflows" / "acme", "v1");
    first_stage = orvik::workflow::load_ref("acme@v1", vault()).stages[0].id;
    write_file(vault() / "projects" / "one" / "index.md",
               "---\ntags: [ai-translator-project]\nclient: C\nphase: " + first_stage +
                   "\nphase_entered: 2024-05-01\nworkflow_ref: acme@v1\n---\n");
    save_config();
    // Workflow files changed within the last second are read afresh every
    // time; these must have settled, so that the first request keeps them.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }

  fs::path published;
  std::string first_stage;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST_F(ProjectDetailFreshness, EditsBetweenTwoRequestsShowInTheSecond) {
  const RunningApp running(make_app());
  const auto detail = [&] { return http_request(running.port(), "GET", "/api/projects/one").json(); };
  const auto listed = [&] { return http_request(running.port(), "GET", "/api/projects").json().at(0); };
  ASSERT_EQ(detail()["workflow_stages"][0]["stage"]["goal"], "Do Intake");
  ASSERT_EQ(listed()["stages"][0]["goal"], "Do Intake");

  // In place and of the same size, with the old time put back.
  const fs::path stage = published / "stages" / "01-intake.md";
  const auto modified = fs::last_write_time(stage);
  {
    std::fstream file(stage, std::ios::in | std::ios::out | std::ios::binary);
    const std::string text = replaced(read_file(stage), "Do Intake", "Do Intaky");
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  fs::last_write_time(stage, modified);
  EXPECT_EQ(detail()["workflow_stages"][0]["stage"]["goal"], "Do Intaky");
  EXPECT_EQ(listed()["stages"][0]["goal"], "Do Intaky");

  const fs::path index = published / orvik::workflow::WORKFLOW_FILENAME;
  write_file(index, replaced(read_file(index), "name: Acme", "name: Acne"));
  EXPECT_EQ(detail()["workflow_name"], "Acne");

  orvik::workflow::save_override(vault() / "projects" / "one", "v1", first_stage,
                                 orvik::core::Mapping{{"name", "Own intake"}});
  EXPECT_EQ(detail()["workflow_stages"][0]["stage"]["name"], "Own intake");
  EXPECT_EQ(listed()["stages"][0]["name"], "Own intake");
}

// The detail is answered again from what was written for the last request
// while its files look unchanged; a hand edit of the index that keeps its
// size and time, or an overlay edited so, must still show.
TEST_F(ProjectDetailFreshness, IndexAndOverlayEditsBetweenTwoRequestsShowInTheSecond) {
  const RunningApp running(make_app());
  const auto detail = [&] { return http_request(running.port(), "GET", "/api/projects/one"); };
  const auto first = detail();
  ASSERT_EQ(first.json()["client"], "C");
  EXPECT_EQ(detail().body, first.body);

  const fs::path index = vault() / "projects" / "one" / "index.md";
  const auto edit_keeping_time = [](const fs::path& path, const std::string& from, const std::string& to) {
    const auto modified = fs::last_write_time(path);
    {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      const std::string text = replaced(read_file(path), from, to);
      file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    fs::last_write_time(path, modified);
  };
  edit_keeping_time(index, "client: C", "client: D");
  EXPECT_EQ(detail().json()["client"], "D");

  orvik::workflow::save_override(vault() / "projects" / "one", "v1", first_stage,
                                 orvik::core::Mapping{{"name", "Own intake"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(detail().json()["workflow_stages"][0]["stage"]["name"], "Own intake");
  ASSERT_EQ(detail().json()["workflow_stages"][0]["stage"]["name"], "Own intake");
  edit_keeping_time(vault() / "projects" / "one" / orvik::workflow::OVERRIDE_FILENAME, "Own intake", "Own intaky");
  EXPECT_EQ(detail().json()["workflow_stages"][0]["stage"]["name"], "Own intaky");
}

}  // namespace
