/*
 * Checks the routes that start runs and chat replies and move a project through its stages, over
 * real HTTP and with a scripted fake agent. The fixture places one project on a three-stage
 * workflow with a gate in the middle. A test writes the agent's scenario, posts the run and reads
 * the event stream whole, or piece by piece when it has to act while the run lasts. Results are
 * compared in the replies, in the stage's history file and in the project folder. A scenario, a
 * draft or a changed phase has to be in place before the request that depends on it.
 */
#include "operator/run_routes.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/json_text.h"
#include "operator/app.h"
#include "project/project_model.h"
#include "project/qa_verdict.h"
#include "support/build_tree_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/log_capture.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_resolver.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::operator_app::App;
using orvik::testing::HttpConnection;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::write_file;

// The application serving on a free loopback port from a thread of its own.
using orvik::testing::RunningApp;

// The run events of an event-stream body.
std::vector<Json> events_of(const std::string& body) {
  // The position at is where the next frame begins. "data: 1\n\ndata: 2\n\n" gives 1 and 2 and
  // leaves it at 18, the size of the body. An empty body gives no events and passes the last check
  // too.
  std::vector<Json> events;
  std::size_t at = 0;
  for (std::size_t end; (end = body.find("\n\n", at)) != std::string::npos; at = end + 2) {
    const std::string frame = body.substr(at, end - at);
    // rfind with position 0 can match only at the start, so this is a prefix test. A frame with an
    // event name fails it, since a run's stream has none.
    EXPECT_EQ(frame.rfind("data: ", 0), 0u) << frame;
    events.push_back(Json::parse(frame.substr(6)));
  }
  EXPECT_EQ(at, body.size()) << "a frame was cut short";
  return events;
}

Json token(const std::string& text) { return Json{{"type", "token"}, {"text", text}}; }
Json complete(const std::string& reason) { return Json{{"type", "turn_complete"}, {"stop_reason", reason}}; }

// One project, alpha, stands on the first of three stages. The middle stage is a gate, so
// approving it depends on the verdict in its output file.
class RunRoutes : public orvik::testing::OperatorApiTest {
 protected:
  void SetUp() override {
    auto acme = orvik::testing::sample_workflow("acme", "Acme", {"Brief", "Review", "Hand-off"});
    acme.stages[1].gate = true;  // its output is review.md
    orvik::workflow::save_workflow(vault(), acme);
    // Read back from the stored draft, so no test has to spell out an id. Indexes 0, 1 and 2 are
    // Brief, Review and Hand-off.
    for (const auto& stage : orvik::workflow::load_ref("acme@draft", vault()).stages) stage_ids.push_back(stage.id);
    orvik::project::create_project(vault(), "alpha", "Client", stage_ids[0], "acme@draft");
    write_file(root() / "lorebank" / "claude-ai" / "prompts.md", "# Prompts\n");
  }

  fs::path project() const { return vault() / "projects" / "alpha"; }

  void scenario(const Json& steps) { write_file(project() / "fake-scenario.json", orvik::core::dump_json_line(steps)); }

  // The application running `agent` as the agent CLI, with a knowledge repository.
  std::unique_ptr<App> make_app(fs::path agent = FAKE_CLAUDE_PATH) {
    // Saved before the application is built. The path may also name a file that does not exist,
    // which the test of the missing executable uses.
    save_config(agent, root() / "lorebank");
    auto app = OperatorApiTest::make_app();
    app->state()->set_permission_mcp_command({PERMISSION_MCP_PATH});
    return app;
  }

  // The whole event stream of a POST or GET.
  static std::vector<Json> stream(std::uint16_t port, std::string_view method, std::string_view target,
                                  std::string_view body = "{}") {
    // Returns only when the server has closed the connection, so callers may check history and
    // files right after it. A test that has to act during the run uses HttpConnection directly. A
    // GET is sent without a body, whatever was passed.
    HttpConnection connection(port);
    connection.send_request(method, target, method == "GET" ? std::string_view{} : body,
                            {{"Content-Type", "application/json"}});
    const auto head = connection.read_reply_head();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
    return events_of(connection.read_to_close(std::chrono::seconds(20)));
  }

  std::string history_text(const std::string& stage_id) const {
    return read_file(project() / ".history" / (stage_id + ".jsonl"));
  }

  // Written by the agent when it starts, so its absence shows that no agent ran. The tests read
  // argv[2], the text the agent was given as its prompt.
  Json invocation() const { return Json::parse(read_file(project() / "fake-invocation.json")); }

  std::vector<std::string> stage_ids;
};

TEST_F(RunRoutes, AStageRunStreamsItsEventsAndAppendsThemToTheStageHistory) {
  const RunningApp running(make_app());
  scenario(Json::array({{{"init", true}}, {{"text", "Hé"}}, {{"text", " there"}}, {{"result", "success"}}}));
  // Before the first run there is nothing to follow, which is answered with 204 and not with an
  // empty stream.
  EXPECT_EQ(http_request(running.port(), "GET", "/api/projects/alpha/stage/stream").status, 204);

  const std::vector<Json> expected{token("Hé"), token(" there"), complete("success")};
  EXPECT_EQ(stream(running.port(), "POST", "/api/projects/alpha/stage/run"), expected);
  EXPECT_EQ(history_text(stage_ids[0]), "{\"type\": \"token\", \"text\": \"H\\u00e9\"}\n"
                                        "{\"type\": \"token\", \"text\": \" there\"}\n"
                                        "{\"type\": \"turn_complete\", \"stop_reason\": \"success\"}\n");
  // What the agent got is what the prompt view shows.
  const auto prompt = http_request(running.port(), "GET", "/api/projects/alpha/prompt").json();
  EXPECT_EQ(invocation()["argv"][2], prompt["rendered"]);
  EXPECT_EQ(prompt["stage_id"], stage_ids[0]);
  // The original is the stage's template with its placeholder still unfilled.
  EXPECT_EQ(prompt["original"], "Write the Brief for {{ inputs.client }}.");

  // A finished run replays in full, then its stream ends.
  EXPECT_EQ(stream(running.port(), "GET", "/api/projects/alpha/stage/stream"), expected);
  const auto history = http_request(running.port(), "GET", "/api/projects/alpha/history/" + stage_ids[0]);
  EXPECT_EQ(history.json(), Json(expected));
  // A stage without a history gives an empty array, not an error.
  EXPECT_EQ(http_request(running.port(), "GET", "/api/projects/alpha/history/stg::never").json(), Json::array());
}

// A workflow edited by hand to read a file outside the project, or to write
// there: the prompt view and the run refuse, naming the stage and the path;
// nothing is read and no agent starts, a prompt draft notwithstanding.
TEST_F(RunRoutes, AnArtifactPathOutsideTheProjectStopsThePromptAndTheRun) {
  // The file exists, so a refusal cannot be put down to a missing input.
  write_file(root() / "secret.txt", "the secret\n");
  const std::string secret = (root() / "secret.txt").string();
  struct Case {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::string named;
  };
  // One absolute path as an input and one climbing path as an output. The refusal has to name the
  // field as well as the path, so the two cases expect different texts.
  const Case cases[] = {
      {{secret}, {"brief.md"}, "artifact_inputs '" + secret + "'"},
      {{}, {"../../../../tmp/x.md"}, "artifact_outputs '../../../../tmp/x.md'"},
  };
  const RunningApp running(make_app());
  scenario(Json::array({{{"init", true}}, {{"result", "success"}}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    auto acme = orvik::testing::sample_workflow("acme", "Acme", {"Brief", "Review", "Hand-off"});
    acme.stages[0].artifact_inputs = c.inputs;
    acme.stages[0].artifact_outputs = c.outputs;
    // Saved over the draft while the application is serving, so the routes must notice the change
    // without a restart. The titles are those of SetUp, so stage_ids still fit.
    orvik::workflow::save_workflow(vault(), acme);
    const Json refusal{{"detail", "Stage '" + stage_ids[0] + "' names " + c.named +
                                      ", which is outside the project folder"}};

    const auto prompt = http_request(running.port(), "GET", "/api/projects/alpha/prompt");
    EXPECT_EQ(prompt.status, 409);
    EXPECT_EQ(prompt.json(), refusal);
    // A draft takes the place of the stage's own prompt, but the artifact paths belong to the
    // stage, so the refusal has to be the same with one.
    for (const bool drafted : {false, true}) {
      SCOPED_TRACE(drafted ? "with a prompt draft" : "without a draft");
      if (drafted) {
        ASSERT_EQ(post_json(running.port(), "/api/projects/alpha/prompt/override",
                            orvik::core::dump_json_line(
                                Json{{"stage_id", stage_ids[0]}, {"draft", "Go."}}))
                      .status,
                  204);
      }
      const auto run = post_json(running.port(), "/api/projects/alpha/stage/run", "{}");
      EXPECT_EQ(run.status, 409);
      EXPECT_EQ(run.json(), refusal);
    }
    // The agent would have left this record, so its absence shows that none was started in either
    // round.
    EXPECT_FALSE(fs::exists(project() / "fake-invocation.json"));
  }
}

TEST_F(RunRoutes, AClientThatLeavesMidRunResumesEveryEventOnceAndASecondRunIsRefused) {
  const RunningApp running(make_app());
  // The pause of 1.5 seconds leaves time for the client to go and for both refused requests while
  // the run is still alive.
  scenario(Json::array({{{"init", true}}, {{"text", "one"}}, {{"sleep_ms", 1500}}, {{"text", "two"}},
                        {{"result", "success"}}}));
  {
    // The block limits the connection's lifetime: it is dropped at the closing brace, after the
    // first token has shown that the run is under way.
    HttpConnection first(running.port());
    first.send_request("POST", "/api/projects/alpha/stage/run", "{}", {{"Content-Type", "application/json"}});
    ASSERT_NE(first.read_until("one").find("one"), std::string::npos);
  }  // the client goes away; the run must go on

  const Json busy{{"detail", "A stage run or chat reply is already in flight for this project"}};
  // A stage run and a chat reply share the project's single place for a run, so either is refused
  // while the other lasts.
  for (const auto& [target, body] : {std::pair{"/api/projects/alpha/stage/run", "{}"},
                                     std::pair{"/api/projects/alpha/chat/reply", R"({"message": "hi"})"}}) {
    SCOPED_TRACE(target);
    const auto reply = post_json(running.port(), target, body);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.json(), busy);
  }
  const std::vector<Json> expected{token("one"), token("two"), complete("success")};
  // The new client gets "one" from what was kept and "two" after it. The exact comparison would
  // catch a token that was lost or repeated where the replay meets the live events.
  EXPECT_EQ(stream(running.port(), "GET", "/api/projects/alpha/stage/stream"), expected);
  // The history has to match as well, so the run was recorded in full while no client was reading.
  EXPECT_EQ(http_request(running.port(), "GET", "/api/projects/alpha/history/" + stage_ids[0]).json(),
            Json(expected));
}

TEST_F(RunRoutes, AMissingAgentExecutableEndsTheRunWithOneFailureEvent) {
  const fs::path missing = root() / "no-such-claude";
  const RunningApp running(make_app(missing));
  // The stream opens with 200 before the agent is known to be missing, so the failure can only be
  // told as an event. A null feedback is accepted in the body.
  const auto events = stream(running.port(), "POST", "/api/projects/alpha/stage/run", R"({"feedback": null})");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "turn_failed");
  // No process ran that could have returned an exit code, so -1 stands in its place.
  EXPECT_EQ(events[0]["exit_code"], -1);
  // The message must name the configured path, so that the reader can tell which executable was
  // not found.
  EXPECT_NE(events[0]["stderr_tail"].get<std::string>().find(missing.string()), std::string::npos)
      << events[0]["stderr_tail"];
  EXPECT_EQ(history_text(stage_ids[0]), orvik::core::dump_json_line(events[0]) + "\n");
}

TEST_F(RunRoutes, ChatRepliesGoToTheHistoryOfThePhaseUnlessThePhaseIsNoSafeFileName) {
  const RunningApp running(make_app());
  // The phase need not be a stage for a chat reply: here it is "closed", and the events go to
  // closed.jsonl.
  orvik::project::update_index_fields(project(), {{"phase", "closed"}});
  const auto events = stream(running.port(), "POST", "/api/projects/alpha/chat/reply", R"({"message": "Tighten it"})");
  // No scenario was written, so these are the two events of the agent's default script.
  EXPECT_EQ(events, (std::vector<Json>{token("Hello"), complete("success")}));
  EXPECT_EQ(invocation()["argv"][2], "Tighten it");
  EXPECT_EQ(Json::parse(history_text("closed").substr(0, history_text("closed").find('\n'))), token("Hello"));

  // Capturing starts after the first reply, so the single warning counted below belongs to the
  // phase that cannot be a file name.
  orvik::testing::LogCapture log("operator");
  // Used as a name inside .history, this phase would lead to escape.jsonl in the project folder,
  // which is where the check below looks.
  orvik::project::update_index_fields(project(), {{"phase", "../escape"}});
  // The reply still arrives with both its events; only its history is not kept.
  EXPECT_EQ(stream(running.port(), "POST", "/api/projects/alpha/chat/reply", R"({"message": "Again"})").size(), 2u);
  EXPECT_FALSE(fs::exists(project() / "escape.jsonl"));
  EXPECT_EQ(log.warnings().size(), 1u);
}

TEST_F(RunRoutes, ApproveAdvancesGateBlocksWithItsOwnAnswerOverrideAndRevertMoveThePhase) {
  const RunningApp running(make_app());
  const auto port = running.port();
  // A finished run and then a draft are made first, so that the approval has both to drop.
  stream(port, "POST", "/api/projects/alpha/stage/run");
  EXPECT_EQ(post_json(port, "/api/projects/alpha/prompt/override",
                      R"({"stage_id": ")" + stage_ids[0] + R"(", "draft": "My draft"})")
                .status,
            204);
  EXPECT_EQ(http_request(port, "GET", "/api/projects/alpha/prompt").json()["rendered"], "My draft");

  auto reply = post_json(port, "/api/projects/alpha/approve", R"({"summary": "Brief done"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"advanced_to": ")" + stage_ids[1] + "\"}");
  // The run and the drafts belonged to the stage just left.
  EXPECT_EQ(http_request(port, "GET", "/api/projects/alpha/stage/stream").status, 204);
  // This draft belongs to the gate stage. It is there to show later that a blocked approval leaves
  // it alone.
  EXPECT_EQ(post_json(port, "/api/projects/alpha/prompt/override",
                      R"({"stage_id": ")" + stage_ids[1] + R"(", "draft": "Gate draft"})")
                .status,
            204);

  scenario(Json::array({{{"text", "reviewed"}}, {{"result", "success"}}}));
  stream(port, "POST", "/api/projects/alpha/stage/run");
  const std::string review = "Findings.\n\nVerdict: BLOCKED\n";
  // Written between the run and the approval, so the gate has to judge the file as it stands when
  // it is asked.
  write_file(project() / "review.md", review);
  reply = post_json(port, "/api/projects/alpha/approve", R"({"summary": "Looks fine"})");
  EXPECT_EQ(reply.status, 409);
  // The expected excerpt comes from the parser itself, so this test does not depend on how the
  // excerpt is cut.
  const auto verdict = orvik::project::parse_qa_verdict(review);
  ASSERT_TRUE(verdict.reasoning_excerpt);
  // Compared as text, which also fixes the order of the members. The refusal has its own shape and
  // not the single "detail" member of the other refusals.
  EXPECT_EQ(reply.body, R"({"error": "gate_blocked", "stage_id": ")" + stage_ids[1] +
                            R"(", "verdict": "blocked", "token": "BLOCKED", "reasoning_excerpt": )" +
                            orvik::core::dump_json_line(*verdict.reasoning_excerpt) +
                            R"(, "actions": ["rerun", "override"]})");
  // Nothing moved: phase, run and draft are as they were.
  EXPECT_EQ(orvik::project::read_project(project()).phase, stage_ids[1]);
  EXPECT_EQ(stream(port, "GET", "/api/projects/alpha/stage/stream"),
            (std::vector<Json>{token("reviewed"), complete("success")}));
  EXPECT_EQ(http_request(port, "GET", "/api/projects/alpha/prompt").json()["rendered"], "Gate draft");

  // The same gate with the same BLOCKED review now lets the project through, because a reason is
  // given.
  reply = post_json(port, "/api/projects/alpha/approve/override",
                    R"({"summary": "Ship it", "override_reason": "Client accepts the risk"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json(), (Json{{"advanced_to", stage_ids[2]}}));

  // The project now stands on the third stage, which the fixture did not make a gate, and the
  // override is refused.
  reply = post_json(port, "/api/projects/alpha/approve/override", R"({"summary": "x", "override_reason": "y"})");
  EXPECT_EQ(reply.status, 400) << reply.body;

  reply = post_json(port, "/api/projects/alpha/revert", R"({"stage_id": ")" + stage_ids[0] + R"(", "reason": "Redo"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json(), (Json{{"reverted_to", stage_ids[0]}}));
  // After the revert the project is back on the first stage, so the third lies ahead of it. Revert
  // does not move forward.
  reply = post_json(port, "/api/projects/alpha/revert", R"({"stage_id": ")" + stage_ids[2] + R"(", "reason": "On"})");
  EXPECT_EQ(reply.status, 400) << reply.body;

  const std::string events = read_file(project() / "events.md");
  // Counts the entries of the event log. Approval, override and revert succeeded and make three;
  // the blocked approval and the two refused moves must leave no entry.
  std::size_t moves = 0;
  for (std::size_t at = 0; (at = events.find("\n- **", at)) != std::string::npos; ++at) ++moves;
  EXPECT_EQ(moves, 3u) << events;
  // The gate stage's file holds only what its own run streamed; neither the refusal nor the moves
  // are written there.
  EXPECT_EQ(history_text(stage_ids[1]), "{\"type\": \"token\", \"text\": \"reviewed\"}\n"
                                        "{\"type\": \"turn_complete\", \"stop_reason\": \"success\"}\n");
}

// Approve and revert drop a run that is still going. The next run may start
// at once but waits for the agent's turn to end; each run keeps to its own
// stage's history.
TEST_F(RunRoutes, MovingThePhaseDuringALiveRunLetsTheNextRunWaitForTheTurnToEnd) {
  // from and to are indexes into stage_ids: the stage whose run is dropped, and the stage the
  // project lands on.
  struct Case {
    const char* name;
    int from, to;
    std::string target, body;
  };
  const Case cases[] = {
      {"approve", 0, 1, "/api/projects/alpha/approve", R"({"summary": "Done"})"},
      {"revert", 1, 0, "/api/projects/alpha/revert", R"({"stage_id": ")" + stage_ids[0] + R"(", "reason": "Redo"})"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case builds a new application over the same folder. Old history would break the exact
    // comparisons, and a leftover go-on file would let the first agent run through without
    // waiting.
    fs::remove_all(project() / ".history");
    fs::remove(project() / "go-on");
    orvik::project::update_index_fields(project(), {{"phase", stage_ids[test.from]}});
    const RunningApp running(make_app());
    const auto port = running.port();
    scenario(Json::array({{{"init", true}}, {{"text", "first"}}, {{"wait_for_file", "go-on"}},
                          {{"text", "late"}}, {{"result", "success"}}}));
    HttpConnection first(port);
    first.send_request("POST", "/api/projects/alpha/stage/run", "{}", {{"Content-Type", "application/json"}});
    // The first token shows that the agent is at work, so the move that follows really meets a
    // live run.
    ASSERT_NE(first.read_until("first").find("first"), std::string::npos);

    EXPECT_EQ(post_json(port, test.target, test.body).status, 200);
    // The project has let go of the run although its agent is still waiting for the file.
    EXPECT_EQ(http_request(port, "GET", "/api/projects/alpha/stage/stream").status, 204);

    // The first agent carries on with the steps it already has and still writes "late", so the new
    // script applies to the second run alone.
    scenario(Json::array({{{"text", "second"}}, {{"result", "success"}}}));
    HttpConnection second(port);
    second.send_request("POST", "/api/projects/alpha/stage/run", "{}", {{"Content-Type", "application/json"}});
    // The second run is accepted at once with 200; only its events have to wait.
    EXPECT_EQ(second.read_reply_head().status, 200);
    // The earlier turn still holds the agent: nothing of the new run yet.
    EXPECT_EQ(second.read_until("data:", std::chrono::milliseconds(300)), "");

    // Lets the first agent finish, which in turn lets the second one begin.
    write_file(project() / "go-on", "");
    EXPECT_EQ(events_of(second.read_to_close(std::chrono::seconds(20))),
              (std::vector<Json>{token("second"), complete("success")}));
    // The first client never left, and it still gets the rest of the run the project has dropped.
    EXPECT_NE(first.read_to_close(std::chrono::seconds(20)).find("late"), std::string::npos);
    EXPECT_EQ(history_text(stage_ids[test.from]),
              "{\"type\": \"token\", \"text\": \"first\"}\n{\"type\": \"token\", \"text\": \"late\"}\n"
              "{\"type\": \"turn_complete\", \"stop_reason\": \"success\"}\n");
    EXPECT_EQ(history_text(stage_ids[test.to]),
              "{\"type\": \"token\", \"text\": \"second\"}\n"
              "{\"type\": \"turn_complete\", \"stop_reason\": \"success\"}\n");
  }
}

TEST_F(RunRoutes, AStageRunSendsTheDraftUnchangedAndIgnoresFeedback) {
  const RunningApp running(make_app());
  post_json(running.port(), "/api/projects/alpha/prompt/override",
            R"({"stage_id": ")" + stage_ids[0] + R"(", "draft": "Use exactly this"})");
  // The comparison is exact, so feedback added before or after the draft would fail it.
  stream(running.port(), "POST", "/api/projects/alpha/stage/run", R"({"feedback": "Shorter"})");
  EXPECT_EQ(invocation()["argv"][2], "Use exactly this");
}

TEST_F(RunRoutes, StageInputsReplaceOneStagesValuesAndKeepTheOthers) {
  const RunningApp running(make_app());
  const auto port = running.port();
  const std::string first = "/api/projects/alpha/stage_inputs/" + stage_ids[0];
  const std::string second = "/api/projects/alpha/stage_inputs/" + stage_ids[1];
  EXPECT_EQ(http_request(port, "GET", first).json(), Json::object());
  EXPECT_EQ(post_json(port, first, R"({"values": {"a": "1", "b": "2"}})", "PUT").status, 204);
  EXPECT_EQ(post_json(port, second, R"({"values": {"client": "Nordwind"}})", "PUT").status, 204);
  // Leaves out b. A PUT replaces the whole set of its stage, so b must be gone afterwards, while
  // the values of the other stage stay.
  EXPECT_EQ(post_json(port, first, R"({"values": {"a": "1"}})", "PUT").status, 204);
  EXPECT_EQ(http_request(port, "GET", first).json(), (Json{{"a", "1"}}));
  EXPECT_EQ(http_request(port, "GET", second).json(), (Json{{"client", "Nordwind"}}));
  // Read from disk and not through a route. Three PUTs went to two stages, so two entries remain.
  EXPECT_EQ(orvik::project::read_project(project()).stage_inputs.size(), 2u);
}

TEST_F(RunRoutes, UnsafeStageIdsAreRefusedByHistoryAndStageInputs) {
  const RunningApp running(make_app());
  // Decoded these are ".", "..", "a/b", "a\b", a NUL between two letters, a NUL alone and an
  // escape character. They are sent encoded so that each stays one path segment and the decoded
  // value is what has to be refused.
  for (const char* encoded : {"%2E", "%2E%2E", "a%2Fb", "a%5Cb", "a%00b", "%00", "a%1Bb"}) {
    SCOPED_TRACE(encoded);
    for (const std::string prefix : {"/api/projects/alpha/history/", "/api/projects/alpha/stage_inputs/"}) {
      const auto reply = http_request(running.port(), "GET", prefix + encoded);
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.json(), (Json{{"detail", "Invalid stage id"}}));
    }
    // Writing has to be refused like reading; the body is valid, so only the id can be the cause.
    const auto put = post_json(running.port(), std::string("/api/projects/alpha/stage_inputs/") + encoded,
                               R"({"values": {}})", "PUT");
    EXPECT_EQ(put.status, 400);
  }
}

TEST_F(RunRoutes, BodiesAreCheckedBeforeAnythingRuns) {
  const RunningApp running(make_app());
  const std::string long_reason(601, 'r');
  struct Case {
    const char* target;
    std::string body;
  };
  // Each body has its own fault: an empty message, a missing summary, reasons of 601 and 401
  // characters, and a missing draft. The id "x" names no stage, so the 422 also shows that the
  // form of a body is judged before its content.
  const Case cases[] = {
      {"/api/projects/alpha/chat/reply", R"({"message": ""})"},
      {"/api/projects/alpha/approve", "{}"},
      {"/api/projects/alpha/approve/override", R"({"summary": "s", "override_reason": ")" + long_reason + "\"}"},
      {"/api/projects/alpha/revert", R"({"stage_id": "x", "reason": ")" + std::string(401, 'r') + "\"}"},
      {"/api/projects/alpha/prompt/override", R"({"stage_id": "x"})"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.target);
    EXPECT_EQ(post_json(running.port(), test.target, test.body).status, 422);
  }
  // A chat reply was among the refused requests, so the missing record shows that it started no
  // agent.
  EXPECT_FALSE(fs::exists(project() / "fake-invocation.json"));
}

TEST_F(RunRoutes, APhaseThatNamesNoStageIsAServerFaultForRunsAndApprovalButABadRequestForOverride) {
  const RunningApp running(make_app());
  // Written straight into the project's index, past the routes that normally move the phase.
  orvik::project::update_index_fields(project(), {{"phase", "stg::99-gone"}});
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
  };
  const Case cases[] = {
      {"POST", "/api/projects/alpha/stage/run", "{}", 500},
      {"GET", "/api/projects/alpha/prompt", "", 500},
      {"POST", "/api/projects/alpha/approve", R"({"summary": "s"})", 500},
      {"POST", "/api/projects/alpha/approve/override", R"({"summary": "s", "override_reason": "r"})", 400},
      {"POST", "/api/projects/alpha/revert", R"({"stage_id": "stg::01-brief", "reason": "r"})", 400},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.target);
    const auto reply = std::string_view(test.method) == "GET" ? http_request(running.port(), "GET", test.target)
                                                              : post_json(running.port(), test.target, test.body);
    EXPECT_EQ(reply.status, test.status) << reply.body;
  }
  // The failed start must not leave a run behind: there is still nothing to follow.
  EXPECT_EQ(http_request(running.port(), "GET", "/api/projects/alpha/stage/stream").status, 204);
}

TEST_F(RunRoutes, WithoutAKnowledgeRepositoryRunsAndThePromptViewAreRefused) {
  // Removed before the application is built, while the saved configuration still names the folder.
  fs::remove_all(root() / "lorebank");
  const RunningApp running(make_app());
  const auto run = post_json(running.port(), "/api/projects/alpha/stage/run", "{}");
  EXPECT_EQ(run.status, 409);
  EXPECT_EQ(run.json(), (Json{{"detail", "Knowledge repo (lorebank) not found"}}));
  // The prompt view refuses with the same status but a text of its own, so both texts are pinned.
  const auto prompt = http_request(running.port(), "GET", "/api/projects/alpha/prompt");
  EXPECT_EQ(prompt.status, 409);
  EXPECT_EQ(prompt.json(), (Json{{"detail", "Knowledge repo not configured"}}));
}

TEST_F(RunRoutes, TheOutputsBeforeTheLatestRunAreShownBesideThemNow) {
  const RunningApp running(make_app());
  const auto port = running.port();
  const auto diff = [&](const std::string& slug = "alpha") {
    return http_request(port, "GET", "/api/projects/" + slug + "/stage/diff").json();
  };
  // The first stage has the single output brief.md. Each side is the file's text, or null when
  // there was no such file at that time.
  const auto change = [](const Json& before, const Json& now) {
    return Json{{"file", "brief.md"}, {"before", before}, {"now", now}};
  };
  // No run and no file yet: the output is listed all the same, with null on both sides.
  EXPECT_EQ(diff(), (Json{{"stage_id", stage_ids[0]}, {"files", {change(nullptr, nullptr)}}}));

  // This text is there before the run, and the agent then overwrites the file. The copy has to be
  // taken before the agent starts, or both sides would show the new text.
  write_file(project() / "brief.md", "old line\nkept\n");
  scenario(Json::array(
      {{{"write", "brief.md"}, {"content", "kept\nnew line\n"}}, {{"result", "success"}}}));
  stream(port, "POST", "/api/projects/alpha/stage/run");
  // The copy keeps its file name and lies in a folder named after the stage, inside the history
  // folder.
  const fs::path kept = project() / ".history" / (stage_ids[0] + ".before") / "brief.md";
  EXPECT_EQ(read_file(kept), "old line\nkept\n");
  EXPECT_EQ(diff()["files"], Json::array({change("old line\nkept\n", "kept\nnew line\n")}));

  // The next run replaces the copy; a file the run removed is null now.
  scenario(Json::array({{{"remove", "brief.md"}}, {{"result", "success"}}}));
  stream(port, "POST", "/api/projects/alpha/stage/run");
  // The second run found "kept" and "new line", so that is the text before it; "old line" from the
  // first copy is gone.
  EXPECT_EQ(diff()["files"], Json::array({change("kept\nnew line\n", nullptr)}));
  // Like the rest of the history, the copy is no project file.
  for (const auto& file : http_request(port, "GET", "/api/projects/alpha/files").json()) {
    EXPECT_NE(file["name"].get<std::string>().front(), '.');
  }

  // A stage without outputs, and a closed project, have nothing to compare.
  auto bare = orvik::testing::sample_workflow("bare", "Bare", {"Talk"});
  // Without an output there is nothing to copy or compare, and the list is empty. That differs
  // from alpha's first answer, where an output existed in name only.
  bare.stages[0].artifact_outputs.clear();
  orvik::workflow::save_workflow(vault(), bare);
  const auto talk = orvik::workflow::load_ref("bare@draft", vault()).stages[0].id;
  orvik::project::create_project(vault(), "beta", "Client", talk, "bare@draft");
  EXPECT_EQ(diff("beta"), (Json{{"stage_id", talk}, {"files", Json::array()}}));
  // "closed" is no stage of the workflow, yet the answer is an ordinary one that repeats it as the
  // stage id.
  orvik::project::create_project(vault(), "gamma", "Client", "closed", "acme@draft");
  EXPECT_EQ(diff("gamma"), (Json{{"stage_id", "closed"}, {"files", Json::array()}}));
  EXPECT_EQ(http_request(port, "GET", "/api/projects/ghost/stage/diff").status, 404);
}

}  // namespace
