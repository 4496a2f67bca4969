/*
 * Drives the permission relay of a running app over real HTTP connections. An asker posts a prompt
 * and its request is held open; open event streams receive the prompt with its id; a decision
 * posted with that id completes the held request. Because a prompt goes only to streams already
 * open, the tests open a stream first, then post, read the event, and respond with the id it
 * carries. The tests also cover refused and abandoned prompts, and a full project run in which the
 * agent itself asks for permission.
 */
#include "operator/permission_routes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <future>
#include <regex>
#include <thread>

#include "core/json_text.h"
#include "operator/permission_relay.h"
#include "project/project_model.h"
#include "support/build_tree_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"
#include "support/sample_workflow.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_resolver.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::testing::HttpConnection;
using orvik::testing::HttpReply;
using orvik::testing::http_request;
using orvik::testing::post_json;
using orvik::testing::write_file;

using orvik::testing::RunningApp;

// An open permission stream, read one frame at a time.
class PermissionStream {
 public:
  // Returns only after the reply head has been read, so the server has accepted the stream by then
  // and a prompt posted afterwards is not missed. The checks are EXPECT because ASSERT returns
  // from the function, which a constructor does not allow.
  explicit PermissionStream(std::uint16_t port) : connection_(port) {
    connection_.send_request("GET", "/api/permissions/stream");
    const auto head = connection_.read_reply_head();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
  }
  // The next prompt event (an unnamed frame); null when none arrives in time.
  // Withdrawn prompts' named frames on the way are collected in withdrawn().
  Json next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    for (;;) {
      // One read may bring more than one frame, so the socket is read only when no complete frame
      // is left over. The timeout is passed afresh to each read, so a call that passes withdrawn
      // frames can last longer than one timeout.
      while (buffer_.find("\n\n") == std::string::npos) {
        const std::string more = connection_.read_until("\n\n", timeout);
        if (more.empty()) return nullptr;
        buffer_ += more;
      }
      const auto end = buffer_.find("\n\n");
      std::string frame = buffer_.substr(0, end);
      // The extra 2 removes the blank line that ends a frame; anything after it stays for the next
      // call.
      buffer_.erase(0, end + 2);
      const std::string named = "event: prompt_withdrawn\n";
      if (frame.starts_with(named)) {
        // Without its event line a withdrawn frame has the same shape as a prompt frame: "data: "
        // and then the JSON, which starts at offset 6.
        frame.erase(0, named.size());
        EXPECT_EQ(frame.rfind("data: ", 0), 0u) << frame;
        withdrawn_.push_back(Json::parse(frame.substr(6))["prompt_id"]);
        continue;
      }
      EXPECT_EQ(frame.rfind("data: ", 0), 0u) << frame;
      return Json::parse(frame.substr(6));
    }
  }
  // Grows only while next() is reading, so a withdrawal that has arrived but has not been read
  // past is not listed yet.
  const std::vector<Json>& withdrawn() const { return withdrawn_; }

 private:
  HttpConnection connection_;
  // Bytes received but not yet handed out, possibly ending in part of a frame.
  std::string buffer_;
  std::vector<Json> withdrawn_;
};

// The post blocks until the prompt is answered, so it gets a thread of its own. The future's
// destructor waits for that thread: a test must answer the prompt, or let the server end, before
// the future is destroyed.
std::future<HttpReply> post_prompt(std::uint16_t port, std::string body) {
  return std::async(std::launch::async,
                    [port, body] { return post_json(port, "/api/permissions/prompt", body); });
}

// Takes the id as Json so that a field of an event can be passed on as it is; a plain string
// converts too.
HttpReply respond(std::uint16_t port, const Json& prompt_id, const std::string& decision) {
  return post_json(port, "/api/permissions/respond",
                   orvik::core::dump_json_line(Json{{"prompt_id", prompt_id}, {"decision", decision}}));
}

// The relay needs no configuration: the fixture writes none.
using PermissionRoutes = orvik::testing::OperatorApiTest;

TEST_F(PermissionRoutes, APromptReachesEveryOpenStreamAndIsAnsweredOnce) {
  const RunningApp running(make_app());
  PermissionStream first(running.port());
  PermissionStream second(running.port());
  auto waiting = post_prompt(running.port(), R"({"tool": "Bash"})");

  const Json event = first.next();
  ASSERT_TRUE(event.is_object());
  // 12 + 1 + 3 + 1 + 15 gives 32 hex digits: a version 4 UUID without dashes, with the fixed 4 and
  // the variant digit in their places.
  EXPECT_TRUE(std::regex_match(event["prompt_id"].get<std::string>(), std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
      << event;
  // The id differs on each run, so it is copied from the event. The rest shows that members the
  // asker left out arrive as null and are not dropped.
  EXPECT_EQ(event, (Json{{"prompt_id", event["prompt_id"]}, {"tool", "Bash"}, {"tool_input", nullptr}, {"reason", nullptr}}));
  EXPECT_EQ(second.next(), event);
  // Delivery to both streams must not complete the request; only a decision does.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  EXPECT_EQ(respond(running.port(), event["prompt_id"], "allow-session").status, 204);
  const auto answer = waiting.get();
  EXPECT_EQ(answer.status, 200);
  // Compares the raw text, so member order and spacing count as well as the values.
  EXPECT_EQ(answer.body, R"({"prompt_id": ")" + event["prompt_id"].get<std::string>() +
                             R"(", "decision": "allow-session"})");
  const auto again = respond(running.port(), event["prompt_id"], "deny");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.json(), (Json{{"detail", "Unknown prompt_id"}}));
  EXPECT_EQ(respond(running.port(), "never-issued", "deny").status, 404);
  // This id has already been answered, yet the status is 422 and not 404: an invalid decision is
  // rejected ahead of the lookup of the id.
  EXPECT_EQ(respond(running.port(), event["prompt_id"], "maybe").status, 422);
}

TEST_F(PermissionRoutes, PromptsAreNotReplayedAndAClosedStreamGetsNoMore) {
  // Declared first so that it is left last: the server's end releases its poster.
  std::future<HttpReply> unseen;
  const RunningApp running(make_app());
  unseen = post_prompt(running.port(), R"({"tool": "Bash", "tool_input": {"command": "ls"}, "reason": "look"})");
  // Gives the first prompt time to reach the server before a stream opens. If it came later, the
  // stream would receive it and the checks below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  PermissionStream stream(running.port());
  {
    // Opened and dropped at once, so the next prompt is sent out after one of its streams has
    // gone.
    PermissionStream closed(running.port());
  }
  auto seen = post_prompt(running.port(), R"({"tool": "WebFetch", "tool_input": {"url": "https://x"}, "reason": "docs"})");
  const Json event = stream.next();
  // The first event being WebFetch shows that the earlier Bash prompt was not replayed.
  EXPECT_EQ(event["tool"], "WebFetch");
  EXPECT_EQ(event["tool_input"], (Json{{"url", "https://x"}}));
  EXPECT_EQ(event["reason"], "docs");
  EXPECT_TRUE(stream.next(std::chrono::milliseconds(300)).is_null());

  EXPECT_EQ(respond(running.port(), event["prompt_id"], "deny").status, 204);
  EXPECT_EQ(seen.get().json()["decision"], "deny");
  // A zero wait only polls: denying one prompt must leave the other one waiting.
  EXPECT_EQ(unseen.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
}

// Each waiting prompt holds its asker's connection: their number is bounded,
// and a prompt whose asker left is dropped with its connection (the streams
// are told), so the room it took is free again and an answer to it finds nothing.
TEST_F(PermissionRoutes, WaitingPromptsAreBoundedAndOnesWhoseAskerLeftAreDropped) {
  using orvik::operator_app::MAX_PENDING_PROMPTS;
  const RunningApp running(make_app());
  PermissionStream stream(running.port());
  // Bare connections and not post_prompt(), because these askers must be able to hang up without
  // reading a reply.
  std::vector<std::unique_ptr<HttpConnection>> askers;
  std::vector<Json> left_ids;
  for (std::size_t i = 0; i < MAX_PENDING_PROMPTS; ++i) {
    askers.push_back(std::make_unique<HttpConnection>(running.port()));
    askers.back()->send_request("POST", "/api/permissions/prompt", R"({"tool": "Bash"})",
                                {{"Content-Type", "application/json"}});
    // Reading each event before the next ask proves that the prompt is already waiting, so the
    // post after the loop meets a full relay.
    const Json event = stream.next();
    ASSERT_TRUE(event.is_object());
    left_ids.push_back(event["prompt_id"]);
  }
  const auto refused = post_json(running.port(), "/api/permissions/prompt", R"({"tool": "Bash"})");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.json(),
            (Json{{"detail", "Too many permission prompts are waiting (" +
                                 std::to_string(MAX_PENDING_PROMPTS) + "); answer one first"}}));

  askers.clear();  // every asker leaves without an answer
  // The server sees the departures in its own time: ask until a prompt is
  // taken, as often as there were left prompts, so that all of them are gone.
  auto ask_until_taken = [&]() -> std::pair<std::future<HttpReply>, Json> {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      auto asked = post_prompt(running.port(), R"({"tool": "Edit"})");
      // A post ends in one of two ways: its event shows up on the stream, or the request completes
      // because it was refused. Short waits on the stream alternate with polls of the future until
      // one of them happens.
      for (;;) {
        const Json event = stream.next(std::chrono::milliseconds(20));
        // The future leaves together with the event; destroyed here, it would block on a prompt
        // nobody has answered.
        if (event.is_object()) return {std::move(asked), event};
        if (asked.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
      }
      EXPECT_EQ(asked.get().status, 503);
    }
    // The null event in this empty pair is what the caller's ASSERT catches.
    return {};
  };
  std::vector<std::pair<std::future<HttpReply>, Json>> kept;
  // None of these is answered during the loop, so filling the relay to its limit again takes the
  // room of every prompt left behind.
  for (std::size_t i = 0; i < MAX_PENDING_PROMPTS; ++i) {
    kept.push_back(ask_until_taken());
    ASSERT_TRUE(kept.back().second.is_object());
    EXPECT_EQ(kept.back().second["tool"], "Edit");
  }
  // The stream was told of each departure before the room it freed was taken.
  std::vector<Json> withdrawn = stream.withdrawn();
  // Departures may be noticed in any order, so both lists are sorted; equality then also shows
  // that no id was reported twice.
  std::sort(withdrawn.begin(), withdrawn.end());
  std::sort(left_ids.begin(), left_ids.end());
  EXPECT_EQ(withdrawn, left_ids);
  for (const Json& id : left_ids) {
    SCOPED_TRACE(id.get<std::string>());
    EXPECT_EQ(respond(running.port(), id, "allow-once").status, 404);
  }
  // Bound by reference because get() changes the future, which cannot be copied.
  for (auto& [reply, event] : kept) {
    EXPECT_EQ(respond(running.port(), event["prompt_id"], "deny").status, 204);
    EXPECT_EQ(reply.get().json()["decision"], "deny");
  }
}

// The whole road: the agent asks, the permission server relays, the
// translator answers on the stream, and the agent gets the decision.
TEST_F(PermissionRoutes, TheTranslatorsDecisionTravelsBackThroughThePermissionServerToTheAgent) {
  orvik::workflow::save_workflow(vault(), orvik::testing::sample_workflow("acme", "Acme", {"Brief"}));
  const auto stage_id = orvik::workflow::load_ref("acme@draft", vault()).stages.at(0).id;
  orvik::project::create_project(vault(), "alpha", "Client", stage_id, "acme@draft");
  write_file(root() / "lorebank" / "claude-ai" / "prompts.md", "# Prompts\n");
  write_file(vault() / "projects" / "alpha" / "fake-scenario.json",
             R"([{"init": true}, {"permission": {"tool_use_id": "toolu_7", "tool_name": "Bash", "input": {"command": "ls"}}}, {"result": "success"}])");
  save_config(FAKE_CLAUDE_PATH, root() / "lorebank");
  auto app = make_app();
  // Has to come before the app is moved into RunningApp on the next line.
  app->state()->set_permission_mcp_command({PERMISSION_MCP_PATH});
  const RunningApp running(std::move(app));
  ::setenv("WORKFLOW_OPERATOR_API_URL", ("http://127.0.0.1:" + std::to_string(running.port()) + "/").c_str(), 1);

  PermissionStream prompts(running.port());
  // The run's reply cannot finish until the prompt is answered, so the request is only sent here
  // and its reply is read after the decision.
  HttpConnection run(running.port());
  run.send_request("POST", "/api/projects/alpha/stage/run", "{}", {{"Content-Type", "application/json"}});
  const Json event = prompts.next(std::chrono::seconds(20));
  ::unsetenv("WORKFLOW_OPERATOR_API_URL");
  ASSERT_TRUE(event.is_object());
  EXPECT_EQ(event["tool"], "Bash");
  EXPECT_EQ(event["tool_input"], (Json{{"command", "ls"}}));
  EXPECT_EQ(respond(running.port(), event["prompt_id"], "allow-once").status, 204);

  EXPECT_EQ(run.read_reply_head().status, 200);
  const std::string body = run.read_to_close(std::chrono::seconds(20));
  EXPECT_NE(body.find(R"({"type": "tool_use", "tool": "Bash", "tool_input": {"command": "ls"}})"), std::string::npos)
      << body;
  // The output is JSON held inside a JSON string, hence the escaped quotes. The decision
  // "allow-once" reaches the agent as the behavior "allow".
  EXPECT_NE(body.find(R"({"type": "tool_result", "tool": "toolu_7", "ok": true, "output": "{\"behavior\": \"allow\"}"})"),
            std::string::npos)
      << body;
}

}  // namespace
