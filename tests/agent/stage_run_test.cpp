/*
 * Runs a project's current stage against a fake Claude program and checks what goes in and what
 * comes out. The fixture creates the project on disk and pairs it with a one-stage workflow held
 * in memory. The fake's scenario is written into the project folder before the run, and its
 * invocation record is read from there once the event stream has been drained.
 */
#include "agent/stage_run.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/json_text.h"
#include "support/build_tree_for_tests.h"
#include "support/coroutine_loop_for_tests.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::agent;
using orvik::core::Json;

class StageRun : public orvik::testing::TempDirTest {
 protected:
  // The stage id is the same one given to create_project, so the new project's current stage is
  // found in this workflow.
  orvik::project::ProjectWorkflow project_with_stage(std::vector<std::string> outputs) {
    orvik::project::create_project(root(), "alpha", "Client", "stg::01-a", "acme@v1");
    orvik::workflow::Workflow wf;
    wf.id = "acme";
    orvik::workflow::Stage stage;
    stage.id = "stg::01-a";
    stage.name = "A";
    stage.prompt = "Draft the brief.";
    stage.artifact_outputs = std::move(outputs);
    wf.stages = {stage};
    return {root() / "projects" / "alpha", wf};
  }
  OrchestratorConfig config() const {
    return {FAKE_CLAUDE_PATH, {PERMISSION_MCP_PATH, "--permission-mcp"}, std::nullopt};
  }
};

TEST_F(StageRun, RefusesAStageWithoutOutputsBeforeAnythingRuns) {
  const auto pw = project_with_stage({});
  ProjectOrchestrator orchestrator(pw.project_dir(), config());
  EXPECT_THROW(run_current_stage(pw, orchestrator, root() / "lorebank"),
               orvik::core::InvalidInputError);
  // The other test reads this file as the record of a run, so its absence shows that the refusal
  // came before the program was started.
  EXPECT_FALSE(fs::exists(pw.project_dir() / "fake-invocation.json"));
}

TEST_F(StageRun, SendsTheRenderedPromptAndPassesEventsOnInOrder) {
  const auto pw = project_with_stage({"brief.md"});
  orvik::testing::write_file(pw.project_dir() / "fake-scenario.json",
                             orvik::core::dump_json_line(Json::array(
                                 {{{"init", true}}, {{"text", "Hello"}}, {{"result", "success"}}})));
  ProjectOrchestrator orchestrator(pw.project_dir(), config());
  EventStream stream = run_current_stage(pw, orchestrator, root() / "lorebank", "Shorter");
  std::vector<std::string> kinds;
  // The lambda object lives until the end of this full expression, so its captured references stay
  // valid while run_on_loop drives the coroutine.
  orvik::testing::run_on_loop([&]() -> boost::asio::awaitable<void> {
    while (auto event = co_await stream.next()) kinds.push_back(std::string(event_kind(*event)));
  }());
  // Stops here on an empty list, because back() on an empty vector is undefined.
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), "turn_complete");
  const Json invocation =
      Json::parse(orvik::testing::read_file(pw.project_dir() / "fake-invocation.json"));
  // The expected prompt is rendered from the same folder and the same "Shorter", so dropping
  // either on the way to the program fails here.
  EXPECT_EQ(invocation["argv"][2].get<std::string>(), pw.render_prompt(root() / "lorebank", "Shorter"));
}

}  // namespace
