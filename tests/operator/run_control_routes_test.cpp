/*
 * Drives the operator application over real HTTP while a scripted fake agent plays each run, and
 * checks how runs are stopped, listed, metered and tied to their permission prompts. A test writes
 * a scenario into a project folder, posts the run and reads the event stream frame by frame, so
 * that its next request falls at a known point of the run. What the agent received is read back
 * from a record it leaves in the project, and what was stored from the stage's history file. A
 * scenario has to be on disk before its run starts, and a stream that watches prompts or runs is
 * opened before the events it must show.
 */
#include "operator/run_control_routes.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>
#include <regex>

#include "core/json_text.h"
#include "operator/app.h"
#include "project/project_model.h"
#include "support/build_tree_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"
#include "support/sample_workflow.h"
#include "support/scoped_environment.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_resolver.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::operator_app::App;
using orvik::testing::HttpConnection;
using orvik::testing::HttpReply;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::read_file;
using orvik::testing::RunningApp;
using orvik::testing::write_file;

// One event-stream frame: its event name ("" for an unnamed frame) and data.
struct Frame {
  std::string event;
  Json data;
};

// An open event stream, read one frame at a time.
class FrameStream {
 public:
  // Reads only the reply head, so the constructor returns while the stream is still open and the
  // caller can act in the middle of a run.
  FrameStream(std::uint16_t port, std::string_view method, std::string_view target,
              std::string_view body = {})
      : connection_(port) {
    connection_.send_request(method, target, body, {{"Content-Type", "application/json"}});
    const auto head = connection_.read_reply_head();
    // EXPECT and not ASSERT, because a fatal assertion returns from the function, which GoogleTest
    // does not allow in a constructor. A refused request is therefore reported here, but the
    // object is built all the same.
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
  }

  // The next frame; none when nothing arrives in time or the stream ended.
  std::optional<Frame> next(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // Bytes gather in buffer_ until it holds the blank line that ends a frame; a frame already
    // buffered is handed out without touching the connection. The timeout is given to each read,
    // so a frame that arrives in pieces may take longer in total.
    while (buffer_.find("\n\n") == std::string::npos) {
      const std::string more = connection_.read_until("\n\n", timeout);
      // A timeout and an ended stream look the same from here on. A loop over next() therefore
      // ends quietly after a timeout too, and it is the comparison with the expected events that
      // has to notice it.
      if (more.empty()) return std::nullopt;
      buffer_ += more;
    }
    const auto end = buffer_.find("\n\n");
    std::string text = buffer_.substr(0, end);
    // Removes the frame together with its two newlines; what follows stays for the next call.
    buffer_.erase(0, end + 2);
    Frame frame;
    // For a frame that starts "event: prompt_withdrawn", the name is the text from offset 7 to the
    // line break, and what is left after the erase starts with "data: " like an unnamed frame.
    if (text.starts_with("event: ")) {
      const auto line_end = text.find('\n');
      frame.event = text.substr(7, line_end - 7);
      text.erase(0, line_end + 1);
    }
    EXPECT_TRUE(text.starts_with("data: ")) << text;
    frame.data = Json::parse(text.substr(6));
    return frame;
  }

  // The next frame's data; null when none came.
  Json next_data() {
    // Drops the event name, so a test that cares about the name calls next() instead. The null for
    // a missing frame makes the caller's comparison fail with a message, where reading an empty
    // optional would be undefined.
    auto frame = next();
    return frame ? frame->data : Json();
  }

  // The data of every unnamed frame until the stream ends.
  std::vector<Json> rest() {
    std::vector<Json> data;
    // Blocks until the stream ends or stays silent for the default 20 seconds, so it belongs after
    // the step that lets the run end. A named frame, such as a withdrawn prompt, counts as a
    // failure here.
    while (auto frame = next()) {
      EXPECT_EQ(frame->event, "");
      data.push_back(frame->data);
    }
    return data;
  }

 private:
  HttpConnection connection_;
  // Bytes received but not yet handed out as a frame.
  std::string buffer_;
};

Json token(const std::string& text) { return Json{{"type", "token"}, {"text", text}}; }
Json complete(const std::string& reason) { return Json{{"type", "turn_complete"}, {"stop_reason", reason}}; }

// Two projects, alpha and beta, start on the first stage of the same two-stage workflow, so that
// one test can have two runs going at once. The helpers fall back to alpha when no slug is given.
class RunControl : public orvik::testing::OperatorApiTest {
 protected:
  void SetUp() override {
    orvik::workflow::save_workflow(vault(), orvik::testing::sample_workflow("acme", "Acme", {"Brief", "Review"}));
    // Taken from the stored draft and not spelled out, so the expectations follow whatever ids the
    // workflow carries. Index 0 is Brief, where both projects start, and index 1 is Review.
    for (const auto& stage : orvik::workflow::load_ref("acme@draft", vault()).stages) stage_ids.push_back(stage.id);
    for (const char* slug : {"alpha", "beta"})
      orvik::project::create_project(vault(), slug, "Client", stage_ids[0], "acme@draft");
    // Stage runs are refused with 409 when the knowledge folder is missing, so every test needs it
    // even though none reads this text.
    write_file(root() / "lorebank" / "claude-ai" / "prompts.md", "# Prompts\n");
  }

  fs::path project(const std::string& slug = "alpha") const { return vault() / "projects" / slug; }
  // Sets the script for the next run of the project. The agent plays the steps in order, so a step
  // that sleeps or waits for a file holds the run at that point.
  void scenario(const Json& steps, const std::string& slug = "alpha") {
    write_file(project(slug) / "fake-scenario.json", orvik::core::dump_json_line(steps));
  }
  // The agent writes this record when it starts, so a caller first waits for a streamed token or
  // for the end of the stream. Otherwise the file may be missing or belong to an earlier run.
  Json invocation(const std::string& slug = "alpha") const {
    return Json::parse(read_file(project(slug) / "fake-invocation.json"));
  }
  // Reads from alpha only. The file holds one JSON event on each line, in the order of the stream.
  std::string history_text(const std::string& stage_id) const {
    return read_file(project() / ".history" / (stage_id + ".jsonl"));
  }

  // Hides the fixture method of the same name, which is why the call below is qualified; without
  // the qualifier it would call itself. The configuration is saved first, then the application is
  // built and given the permission server built for the tests.
  std::unique_ptr<App> make_app() {
    save_config(FAKE_CLAUDE_PATH, root() / "lorebank");
    auto app = OperatorApiTest::make_app();
    app->state()->set_permission_mcp_command({PERMISSION_MCP_PATH});
    return app;
  }

  // A 202 only says that the stop was accepted. The end of the run is seen on the run's own
  // stream, so callers read that before they check what the run left behind.
  static HttpReply stop(std::uint16_t port, const std::string& slug = "alpha") {
    return post_json(port, "/api/projects/" + slug + "/stage/stop", "{}");
  }
  static Json runs(std::uint16_t port) { return http_request(port, "GET", "/api/runs").json(); }

  std::vector<std::string> stage_ids;
};

// Used with regex_match, so the whole text must fit: whole seconds and a final Z. A fraction of a
// second or an offset such as +00:00 fails. It checks the shape and not the ranges, so month 99
// would pass.
const std::regex ISO_UTC("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");

// Whether the agent leaves on SIGTERM or has to be killed after the grace,
// the run ends with the cancelled event, its history keeps it, the agent is
// gone and the project takes the next run.
TEST_F(RunControl, StoppingARunEndsItsStreamWithTheCancelledEventAndFreesTheProject) {
  struct Case {
    const char* name;
    Json steps;
  };
  // The sleep of 60 seconds is longer than the 20 seconds a read waits, so the stream can end in
  // time only because of the stop. In the second case ignore_sigterm comes before the text, so the
  // signal is already being ignored when the test sees "one" and sends the stop.
  const Case cases[] = {
      {"leaves on SIGTERM", Json::array({{{"init", true}}, {{"text", "one"}}, {{"sleep_ms", 60000}}})},
      {"ignores SIGTERM",
       Json::array({{{"ignore_sigterm", true}}, {{"init", true}}, {{"text", "one"}}, {{"sleep_ms", 60000}}})},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Both cases use the same project. History is appended to, so old lines would break the exact
    // comparison below, and an old invocation file could give the pid of the earlier agent.
    fs::remove_all(project() / ".history");
    fs::remove(project() / "fake-invocation.json");
    const RunningApp running(make_app());
    scenario(test.steps);
    FrameStream run(running.port(), "POST", "/api/projects/alpha/stage/run", "{}");
    // Seeing the first token proves that the agent has started, so the stop meets a live run and
    // the agent's record exists.
    ASSERT_EQ(run.next_data(), token("one"));

    const auto stopped = stop(running.port());
    EXPECT_EQ(stopped.status, 202);
    EXPECT_EQ(stopped.json(), (Json{{"slug", "alpha"}, {"stage_id", stage_ids[0]}}));
    // Returns once the stream has ended; the checks of history, process and run list below depend
    // on that order.
    EXPECT_EQ(run.rest(), std::vector<Json>{complete("cancelled")});
    EXPECT_EQ(history_text(stage_ids[0]), "{\"type\": \"token\", \"text\": \"one\"}\n"
                                          "{\"type\": \"turn_complete\", \"stop_reason\": \"cancelled\"}\n");
    // Signal 0 delivers nothing and only asks whether the pid exists. A process that has exited
    // but was not yet waited for still exists, so this also shows that the application has
    // collected its child.
    EXPECT_NE(::kill(invocation()["pid"].get<pid_t>(), 0), 0) << "the agent still runs";
    const Json listed = runs(running.port());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["state"], "cancelled");
    EXPECT_TRUE(listed[0]["ended_at"].is_string());

    // A project that still counted as busy would answer this POST with 409, and the status check
    // in FrameStream would report it.
    scenario(Json::array({{{"text", "again"}}, {{"result", "success"}}}));
    FrameStream next(running.port(), "POST", "/api/projects/alpha/stage/run", "{}");
    EXPECT_EQ(next.rest(), (std::vector<Json>{token("again"), complete("success")}));
  }
}

// Nothing to stop means two things here, before the first run and after one has ended, and both
// give the same 409. A project that does not exist is a different answer, 404.
TEST_F(RunControl, StoppingWhenNothingRunsIsRefused) {
  const RunningApp running(make_app());
  const Json nothing{{"detail", "No stage run in progress for 'alpha'"}};
  auto refused = stop(running.port());
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.json(), nothing);

  // No scenario is written, so the agent plays its default script. The temporary stream is read to
  // its end first; a stop sent earlier could still meet the live run and be accepted.
  FrameStream(running.port(), "POST", "/api/projects/alpha/stage/run", "{}").rest();
  refused = stop(running.port());
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.json(), nothing);
  // A finished run keeps its ordinary ending.
  EXPECT_EQ(runs(running.port())[0]["state"], "finished");

  EXPECT_EQ(stop(running.port(), "no-such-project").status, 404);
}

// A prompt names its run by the token the run's agent got; the run shows it
// as waiting. Stopping the run answers its prompts with a denial, withdraws
// them from every permission stream, and a later answer finds nothing. A
// prompt with an unknown token or none is relayed as before, tied to no run.
TEST_F(RunControl, StoppingARunDeniesAndWithdrawsItsWaitingPrompts) {
  const RunningApp running(make_app());
  const auto port = running.port();
  // The test never creates the file named here, so the agent stays in the middle of its run until
  // it is stopped.
  scenario(Json::array({{{"init", true}}, {{"text", "one"}}, {{"wait_for_file", "never"}}}));
  // Opened before the first prompt is asked, so that each prompt arrives here as a frame of its
  // own.
  FrameStream permissions(port, "GET", "/api/permissions/stream");
  FrameStream run(port, "POST", "/api/projects/alpha/stage/run", "{}");
  ASSERT_EQ(run.next_data(), token("one"));
  const std::string run_token = invocation()["run_token"];
  EXPECT_TRUE(std::regex_match(run_token, std::regex("[0-9a-f]{32}"))) << run_token;

  // A prompt request gets its reply only when somebody decides, so each is sent from a thread of
  // its own and the reply is collected later through the future. The inner lambda copies port,
  // tool and header, because ask has already returned while its thread still uses them.
  auto ask = [port](const std::string& tool, std::optional<std::string> header) {
    return std::async(std::launch::async, [=] {
      HttpConnection connection(port);
      orvik::testing::HeaderList headers{{"Content-Type", "application/json"}};
      if (header) headers.emplace_back("X-Orvik-Run", *header);
      return connection.request("POST", "/api/permissions/prompt", R"({"tool": ")" + tool + "\"}", headers);
    });
  };
  // The frame of each prompt is read before the next one is asked. That ties every id to its own
  // request; three requests sent together could arrive in any order.
  auto tied = ask("Bash", run_token);
  const Json tied_prompt = permissions.next_data();
  auto unknown = ask("Edit", "0123");
  const Json unknown_prompt = permissions.next_data();
  auto untied = ask("Write", std::nullopt);
  const Json untied_prompt = permissions.next_data();
  // The id is not known beforehand, so it is taken from the frame itself and the comparison pins
  // the other members. The request gave neither tool_input nor reason, and both appear as null.
  EXPECT_EQ(tied_prompt, (Json{{"prompt_id", tied_prompt["prompt_id"]}, {"tool", "Bash"}, {"tool_input", nullptr},
                               {"reason", nullptr}}));

  // Three prompts are open, but the run lists one: the unknown token and the missing header tied
  // the other two to nothing.
  const Json listed = runs(port);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["state"], "waiting");
  EXPECT_EQ(listed[0]["prompt_ids"], Json::array({tied_prompt["prompt_id"]}));

  EXPECT_EQ(stop(port).status, 202);
  // The event name matters here, so this is next() and not next_data(). A withdrawal comes as a
  // named frame that carries only the prompt's id.
  const auto withdrawn = permissions.next();
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ(withdrawn->event, "prompt_withdrawn");
  EXPECT_EQ(withdrawn->data, (Json{{"prompt_id", tied_prompt["prompt_id"]}}));
  // Blocks until the request thread has its reply. Nobody answered this prompt, so the denial can
  // only come from the stop.
  const auto denied = tied.get();
  EXPECT_EQ(denied.status, 200);
  EXPECT_EQ(denied.json(), (Json{{"prompt_id", tied_prompt["prompt_id"]}, {"decision", "deny"}}));
  const auto late = post_json(port, "/api/permissions/respond",
                              orvik::core::dump_json_line(Json{{"prompt_id", tied_prompt["prompt_id"]}, {"decision", "allow-once"}}));
  EXPECT_EQ(late.status, 404);
  EXPECT_EQ(run.rest(), std::vector<Json>{complete("cancelled")});

  // The other two still wait, and are answered as ever.
  for (auto [prompt, reply] : {std::pair{&unknown_prompt, &unknown}, std::pair{&untied_prompt, &untied}}) {
    // The list holds pointers because a std::future cannot be copied into it.
    SCOPED_TRACE((*prompt)["tool"].get<std::string>());
    // A 204 shows that this prompt was still open after the stop, where the same answer to the
    // tied prompt gave 404.
    EXPECT_EQ(post_json(port, "/api/permissions/respond",
                        orvik::core::dump_json_line(Json{{"prompt_id", (*prompt)["prompt_id"]}, {"decision", "allow-once"}}))
                  .status,
              204);
    EXPECT_EQ(reply->get().json()["decision"], "allow-once");
  }
}

// The whole road: the permission server the agent starts names the run with
// each request, so the run list shows the prompt the stream showed.
TEST_F(RunControl, APromptFromARunsPermissionServerIsListedWithThatRun) {
  const RunningApp running(make_app());
  const auto port = running.port();
  // The port is known only once the application serves, so the address is put into the environment
  // now. It has to happen before the run starts, because a child process receives its environment
  // when it is started.
  orvik::testing::ScopedEnvironment relay("WORKFLOW_OPERATOR_API_URL", "http://127.0.0.1:" + std::to_string(port));
  // Here the agent asks through its own permission server, where the test above posts the prompts
  // itself. The result step stands after the permission step, so the run is still open while the
  // prompt waits.
  scenario(Json::array({{{"init", true}},
                        {{"permission", {{"tool_use_id", "toolu_7"}, {"tool_name", "Bash"}, {"input", {{"command", "ls"}}}}}},
                        {{"result", "success"}}}));
  FrameStream permissions(port, "GET", "/api/permissions/stream");
  FrameStream states(port, "GET", "/api/runs/stream");
  FrameStream run(port, "POST", "/api/projects/alpha/stage/run", "{}");
  const Json prompt = permissions.next_data();
  ASSERT_TRUE(prompt.is_object());

  std::vector<std::pair<Json, Json>> seen;  // state and prompt ids, as streamed
  // Stops at the first waiting frame, so that the later states stay unread for the checks at the
  // end. If the run never waits, the loop ends at the timeout and the comparison below fails.
  for (auto frame = states.next(); frame; frame = states.next()) {
    seen.emplace_back(frame->data["state"], frame->data["prompt_ids"]);
    if (frame->data["state"] == "waiting") break;
  }
  // Exactly two frames are expected, so a repeated running state would fail as well. The second
  // carries the same id the permission stream showed.
  EXPECT_EQ(seen, (std::vector<std::pair<Json, Json>>{{"running", Json::array()},
                                                      {"waiting", Json::array({prompt["prompt_id"]})}}));
  EXPECT_EQ(runs(port)[0]["prompt_ids"], Json::array({prompt["prompt_id"]}));

  EXPECT_EQ(post_json(port, "/api/permissions/respond",
                      orvik::core::dump_json_line(Json{{"prompt_id", prompt["prompt_id"]}, {"decision", "allow-once"}}))
                .status,
            204);
  // Only the last event is pinned; what the permission step itself adds to the stream is left
  // open.
  const auto events = run.rest();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), complete("success"));
  // The answer takes the run out of waiting before it finishes, so the stream shows four states in
  // all: running, waiting, running, finished.
  EXPECT_EQ(states.next_data()["state"], "running");
  EXPECT_EQ(states.next_data()["state"], "finished");
}

// Every command the agent runs inherits its environment, and a tool can read
// the permission server's configuration: neither holds the launch token,
// only the run's own token.
TEST_F(RunControl, AnAgentTurnHoldsItsRunTokenAndNotTheLaunchToken) {
  const RunningApp running(make_app());
  scenario(Json::array({{{"init", true}}, {{"result", "success"}}}));
  // Reading to the end makes sure the agent has started and left its record before it is examined.
  FrameStream(running.port(), "POST", "/api/projects/alpha/stage/run", "{}").rest();

  const Json agent = invocation();
  EXPECT_TRUE(std::regex_match(agent["run_token"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  // The loop below would pass without checking anything if the list were empty.
  ASSERT_GT(agent["environment"].size(), 0u);
  for (const auto& entry : agent["environment"]) {
    const std::string text = entry;
    // Looks for the token's value anywhere in the entry, so it is found under whatever variable
    // name. The check after it works the other way and catches the variable by name, whatever its
    // value.
    EXPECT_EQ(text.find(running.access_token()), std::string::npos) << text;
    EXPECT_FALSE(text.starts_with("WORKFLOW_OPERATOR_API_TOKEN=")) << text;
  }
  // Searched as plain text, so it does not matter where in the configuration the token would
  // stand.
  const std::string mcp_config = read_file(project() / ".claude" / "mcp.json");
  EXPECT_EQ(mcp_config.find(running.access_token()), std::string::npos) << mcp_config;
}

// A run's token is a credential for one thing: asking the translator about
// that run's tools while the run lasts. Every other route refuses it and
// does nothing, answering a prompt included; a stopped run's token and one
// never issued are refused on the prompt route too.
TEST_F(RunControl, ARunTokenOnlyAsksThePromptsOfItsRunWhileItLasts) {
  // The routes are copied out as strings first, because the application is moved into RunningApp
  // further down and this pointer is empty afterwards.
  auto app = make_app();
  // Taken from the router itself, so a route added later is covered without a change here.
  std::vector<std::pair<std::string, std::string>> routes;
  for (const auto& route : app->router().routes()) {
    // Real names where a route takes them, so that an admitted request would act.
    std::string path = std::regex_replace(route.path, std::regex(R"(\{slug\})"), "alpha");
    // With both replacements "/api/projects/{slug}/stage/stop" becomes
    // "/api/projects/alpha/stage/stop". Placeholders of other names become "x" in the next step,
    // which is enough for a request that must be refused.
    path = std::regex_replace(path, std::regex(R"(\{stage_id\})"), stage_ids[0]);
    routes.emplace_back(std::string(orvik::http::method_name(route.method)),
                        std::regex_replace(path, std::regex(R"(\{[^}]+\})"), "x"));
  }
  const RunningApp running(std::move(app));
  const auto port = running.port();
  scenario(Json::array({{{"init", true}}, {{"text", "one"}}, {{"wait_for_file", "never"}}}));
  FrameStream permissions(port, "GET", "/api/permissions/stream");
  FrameStream run(port, "POST", "/api/projects/alpha/stage/run", "{}");
  ASSERT_EQ(run.next_data(), token("one"));
  const std::string run_token = invocation()["run_token"];

  // Authorization is passed as an empty value, so the run token is the only credential the request
  // carries.
  auto only_run_token = [](const std::string& given) {
    return orvik::testing::HeaderList{
        {"Content-Type", "application/json"}, {"Authorization", ""}, {"X-Orvik-Run", given}};
  };
  const std::string prompt_route = "/api/permissions/prompt";
  // Skips the one route the token opens, which is tested on its own below. The stop route is in
  // the list, so if it let the token through the run would end and the state check after the loop
  // would fail.
  for (const auto& [method, path] : routes) {
    if (method == "POST" && path == prompt_route) continue;
    SCOPED_TRACE(method + " " + path);
    const auto refused = http_request(port, method, path, "{}", only_run_token(run_token));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, R"({"detail": "Missing or wrong access token"})");
  }
  // The stop above did nothing: the run goes on.
  EXPECT_EQ(runs(port)[0]["state"], "running");

  // Sent from a thread of its own because the reply waits for a decision. The captured locals are
  // declared before the future, and the destructor of a future from std::async waits for its
  // thread, so they outlive it even when an assertion leaves early.
  auto asked = std::async(std::launch::async, [&] {
    return http_request(port, "POST", prompt_route, R"({"tool": "Bash"})",
                        only_run_token(run_token));
  });
  const Json prompt = permissions.next_data();
  ASSERT_TRUE(prompt.is_object());
  EXPECT_EQ(runs(port)[0]["prompt_ids"], Json::array({prompt["prompt_id"]}));
  const std::string answer = orvik::core::dump_json_line(
      Json{{"prompt_id", prompt["prompt_id"]}, {"decision", "allow-once"}});
  // The token may ask but not answer. The same body is refused with the run token, leaves the
  // prompt listed, and then goes through when it is sent with the client's ordinary credentials.
  EXPECT_EQ(
      http_request(port, "POST", "/api/permissions/respond", answer, only_run_token(run_token))
          .status,
      401);
  EXPECT_EQ(runs(port)[0]["prompt_ids"], Json::array({prompt["prompt_id"]}));
  EXPECT_EQ(post_json(port, "/api/permissions/respond", answer).status, 204);
  EXPECT_EQ(asked.get().json()["decision"], "allow-once");

  // Thirty-two zeros have the right length and digits but belong to no run, so the form alone does
  // not admit a request.
  EXPECT_EQ(http_request(port, "POST", prompt_route, R"({"tool": "Bash"})",
                         only_run_token(std::string(32, '0')))
                .status,
            401);
  EXPECT_EQ(stop(port).status, 202);
  EXPECT_EQ(run.rest(), std::vector<Json>{complete("cancelled")});
  // The same token was admitted on this same route while the run lasted, so the refusal comes from
  // the end of the run.
  EXPECT_EQ(
      http_request(port, "POST", prompt_route, R"({"tool": "Bash"})", only_run_token(run_token))
          .status,
      401);
}

// Each case changes only the agent's result step and compares the whole event list, which fixes
// both the content of the usage event and its place between the last token and the end.
TEST_F(RunControl, TheUsageEventComesJustBeforeTheEndAndGoesToHistory) {
  const RunningApp running(make_app());
  // service_tier is a member the usage event does not carry; the first case shows that it is
  // dropped.
  const Json usage{{"input_tokens", 1200}, {"output_tokens", 340}, {"cache_read_input_tokens", 50},
                   {"cache_creation_input_tokens", 7}, {"service_tier", "standard"}};
  struct Case {
    const char* name;
    Json result_step;
    std::vector<Json> expected;
  };
  // The two cases with a cost give a usage event, and members the agent did not report are present
  // as null. Duration and turns alone give no usage event at all, so the third case expects only
  // the token and the end.
  const Case cases[] = {
      {"cost and usage",
       {{"result", "success"}, {"total_cost_usd", 0.5}, {"usage", usage}, {"duration_ms", 2500}, {"num_turns", 3}},
       {token("Hello"),
        {{"type", "usage"}, {"total_cost_usd", 0.5}, {"input_tokens", 1200}, {"output_tokens", 340},
         {"cache_read_input_tokens", 50}, {"cache_creation_input_tokens", 7}, {"duration_ms", 2500}, {"num_turns", 3}},
        complete("success")}},
      {"cost alone",
       {{"result", "success"}, {"total_cost_usd", 0.5}},
       {token("Hello"),
        {{"type", "usage"}, {"total_cost_usd", 0.5}, {"input_tokens", nullptr}, {"output_tokens", nullptr},
         {"cache_read_input_tokens", nullptr}, {"cache_creation_input_tokens", nullptr}, {"duration_ms", nullptr},
         {"num_turns", nullptr}},
        complete("success")}},
      {"duration and turns only",
       {{"result", "success"}, {"duration_ms", 2500}, {"num_turns", 3}},
       {token("Hello"), complete("success")}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // One application serves all three cases and history is appended to, so the lines of the case
    // before have to go.
    fs::remove_all(project() / ".history");
    scenario(Json::array({{{"init", true}}, {{"text", "Hello"}}, test.result_step}));
    const auto events = FrameStream(running.port(), "POST", "/api/projects/alpha/stage/run", "{}").rest();
    EXPECT_EQ(events, test.expected);
    // Members in the order given, as every event is stored.
    std::string expected_history;
    for (const auto& event : test.expected) expected_history += orvik::core::dump_json_line(event) + "\n";
    EXPECT_EQ(history_text(stage_ids[0]), expected_history);
  }
  // The expected history above is written by dump_json_line itself. This literal pins the spacing
  // and the member order independently of that function.
  EXPECT_NE(history_text(stage_ids[0]).find(R"({"type": "token", "text": "Hello"})"), std::string::npos);
}

// Each project's latest run, newest first, with its kind, state and times;
// the stream starts with every run and follows each change.
TEST_F(RunControl, TheRunListAndItsStreamFollowTheRunsOfEveryProject) {
  const RunningApp running(make_app());
  const auto port = running.port();
  EXPECT_EQ(runs(port), Json::array());
  // Opened while the list is still empty, so it shows each run only when it begins.
  FrameStream states(port, "GET", "/api/runs/stream");

  // Each agent writes one token and then waits for a file named go in its own project, so both
  // runs are live together and the test decides when each ends. Beta's agent exits with code 3,
  // which gives the failed state.
  scenario(Json::array({{{"init", true}}, {{"text", "a"}}, {{"wait_for_file", "go"}}, {{"result", "success"}}}), "alpha");
  scenario(Json::array({{{"init", true}}, {{"text", "b"}}, {{"wait_for_file", "go"}}, {{"exit", 3}}}), "beta");
  FrameStream alpha(port, "POST", "/api/projects/alpha/stage/run", "{}");
  // Alpha's token is awaited before beta is started. That fixes the order of the two starts, on
  // which the newest-first checks depend.
  ASSERT_EQ(alpha.next_data(), token("a"));
  FrameStream beta(port, "POST", "/api/projects/beta/chat/reply", R"({"message": "Shorter"})");
  ASSERT_EQ(beta.next_data(), token("b"));

  Json listed = runs(port);
  ASSERT_EQ(listed.size(), 2u);
  // Compared as an ordered list, so a missing, added or moved member fails.
  EXPECT_EQ(orvik::testing::keys_of(listed[0]),
            (std::vector<std::string>{"slug", "stage_id", "kind", "state", "started_at", "ended_at", "prompt_ids"}));
  EXPECT_EQ(listed[0]["slug"], "beta");
  EXPECT_EQ(listed[0]["kind"], "chat");
  EXPECT_EQ(listed[1]["slug"], "alpha");
  EXPECT_EQ(listed[1]["kind"], "stage");
  for (const Json& run : listed) {
    SCOPED_TRACE(run.dump());
    EXPECT_EQ(run["stage_id"], stage_ids[0]);
    EXPECT_EQ(run["state"], "running");
    EXPECT_TRUE(std::regex_match(run["started_at"].get<std::string>(), ISO_UTC));
    EXPECT_TRUE(run["ended_at"].is_null());
    EXPECT_EQ(run["prompt_ids"], Json::array());
  }
  // The open stream shows the runs as they started, so alpha comes first here although the
  // newest-first list puts it second.
  EXPECT_EQ(states.next_data(), listed[1]);
  EXPECT_EQ(states.next_data(), listed[0]);

  // A late stream starts with every run, newest first.
  {
    FrameStream late(port, "GET", "/api/runs/stream");
    EXPECT_EQ(late.next_data(), listed[0]);
    EXPECT_EQ(late.next_data(), listed[1]);
  }

  write_file(project("alpha") / "go", "");
  alpha.rest();
  write_file(project("beta") / "go", "");
  beta.rest();
  // Keyed by slug, so the check does not depend on which of the two endings is streamed first.
  std::map<std::string, std::string> ended;
  for (int i = 0; i < 2; ++i) {
    const auto frame = states.next();
    ASSERT_TRUE(frame);
    ended[frame->data["slug"]] = frame->data["state"];
    EXPECT_TRUE(std::regex_match(frame->data["ended_at"].get<std::string>(), ISO_UTC));
  }
  EXPECT_EQ(ended, (std::map<std::string, std::string>{{"alpha", "finished"}, {"beta", "failed"}}));

  // A run the project has dropped is no longer listed.
  EXPECT_EQ(post_json(port, "/api/projects/alpha/approve", R"({"summary": "Done"})").status, 200);
  // Approving moved alpha to its next stage; beta stayed where it was, so its failed run is still
  // listed.
  listed = runs(port);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["slug"], "beta");
}

}  // namespace

namespace {

// The usage of every stage comes from the usage events of its history file
// alone: other events, unreadable lines, objects that only mention "usage" and
// files that are not transcripts are left out; a history link that leads out
// of the project is refused like the history route refuses it.
TEST_F(RunControl, ProjectUsageGathersTheUsageEventsOfEveryStage) {
  const RunningApp running(make_app());
  const Json first{{"type", "usage"}, {"total_cost_usd", 0.5}, {"input_tokens", 10},
                   {"output_tokens", nullptr}, {"cache_read_input_tokens", nullptr},
                   {"cache_creation_input_tokens", nullptr}, {"duration_ms", 900},
                   {"num_turns", 1}};
  // Differs from the first event only in its cost, so the answer shows that both are gathered and
  // that they keep the order of the file.
  Json second = first;
  second["total_cost_usd"] = 0.25;
  // Six lines, of which two count: a token whose text contains the quoted word, the first event, a
  // line cut off in the middle, an object whose type is an array, a turn end and the second event.
  const std::string lines =
      orvik::core::dump_json_line(token("the word \"usage\"")) + "\n" +
      orvik::core::dump_json_line(first) + "\n{\"type\": \"usage\", cut short\n" +
      R"({"type": ["usage"]})" "\n" + orvik::core::dump_json_line(complete("success")) + "\n" +
      orvik::core::dump_json_line(second) + "\n";
  write_file(project() / ".history" / (stage_ids[0] + ".jsonl"), lines);
  // A history without a usage event must leave its stage out of the answer, and not list it with
  // an empty array.
  write_file(project() / ".history" / (stage_ids[1] + ".jsonl"),
             orvik::core::dump_json_line(token("no cost here")) + "\n");
  // The content would count in a transcript, so only the file's name keeps it out.
  write_file(project() / ".history" / "notes.txt", orvik::core::dump_json_line(first) + "\n");

  const auto answer = http_request(running.port(), "GET", "/api/projects/alpha/usage");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json(), (Json{{"stages", {{stage_ids[0], Json::array({first, second})}}}}));

  EXPECT_EQ(http_request(running.port(), "GET", "/api/projects/beta/usage").json(),
            (Json{{"stages", Json::object()}}));
  EXPECT_EQ(http_request(running.port(), "GET", "/api/projects/nobody/usage").status, 404);

  // The folder outside holds a valid usage event under a real stage id, so following the link
  // would give an ordinary answer. The link is made only now because the earlier check needs beta
  // without a history, and creating it fails when the path already exists.
  const fs::path outside = root() / "elsewhere";
  fs::create_directories(outside);
  write_file(outside / (stage_ids[0] + ".jsonl"), orvik::core::dump_json_line(first) + "\n");
  fs::create_directory_symlink(outside, project("beta") / ".history");
  EXPECT_EQ(http_request(running.port(), "GET", "/api/projects/beta/usage").status, 400);
}

}  // namespace
