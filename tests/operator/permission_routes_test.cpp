#include "operator/permission_routes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <regex>
#include <thread>

#include "core/json_text.h"
#include "project/project_model.h"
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
  explicit PermissionStream(std::uint16_t port) : connection_(port) {
    connection_.send_request("GET", "/api/permissions/stream");
    const auto head = connection_.read_reply_head();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
  }
  // The next prompt event; null when none arrives in time.
  Json next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    while (buffer_.find("\n\n") == std::string::npos) {
      const std::string more = connection_.read_until("\n\n", timeout);
      if (more.empty()) return nullptr;
      buffer_ += more;
    }
    const auto end = buffer_.find("\n\n");
    std::string frame = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    EXPECT_EQ(frame.rfind("data: ", 0), 0u) << frame;
    return Json::parse(frame.substr(6));
  }

 private:
  HttpConnection connection_;
  std::string buffer_;
};

std::future<HttpReply> post_prompt(std::uint16_t port, std::string body) {
  return std::async(std::launch::async,
                    [port, body] { return post_json(port, "/api/permissions/prompt", body); });
}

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
  EXPECT_TRUE(std::regex_match(event["prompt_id"].get<std::string>(), std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
      << event;
  EXPECT_EQ(event, (Json{{"prompt_id", event["prompt_id"]}, {"tool", "Bash"}, {"tool_input", nullptr}, {"reason", nullptr}}));
  EXPECT_EQ(second.next(), event);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  EXPECT_EQ(respond(running.port(), event["prompt_id"], "allow-session").status, 204);
  const auto answer = waiting.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"prompt_id": ")" + event["prompt_id"].get<std::string>() +
                             R"(", "decision": "allow-session"})");
  const auto again = respond(running.port(), event["prompt_id"], "deny");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.json(), (Json{{"detail", "Unknown prompt_id"}}));
  EXPECT_EQ(respond(running.port(), "never-issued", "deny").status, 404);
  EXPECT_EQ(respond(running.port(), event["prompt_id"], "maybe").status, 422);
}

TEST_F(PermissionRoutes, PromptsAreNotReplayedAndAClosedStreamGetsNoMore) {
  // Declared first so that it is left last: the server's end releases its poster.
  std::future<HttpReply> unseen;
  const RunningApp running(make_app());
  unseen = post_prompt(running.port(), R"({"tool": "Bash", "tool_input": {"command": "ls"}, "reason": "look"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  PermissionStream stream(running.port());
  {
    PermissionStream closed(running.port());
  }
  auto seen = post_prompt(running.port(), R"({"tool": "WebFetch", "tool_input": {"url": "https://x"}, "reason": "docs"})");
  const Json event = stream.next();
  EXPECT_EQ(event["tool"], "WebFetch");
  EXPECT_EQ(event["tool_input"], (Json{{"url", "https://x"}}));
  EXPECT_EQ(event["reason"], "docs");
  EXPECT_TRUE(stream.next(std::chrono::milliseconds(300)).is_null());

  EXPECT_EQ(respond(running.port(), event["prompt_id"], "deny").status, 204);
  EXPECT_EQ(seen.get().json()["decision"], "deny");
  EXPECT_EQ(unseen.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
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
  app->state()->set_permission_mcp_command({PERMISSION_MCP_PATH});
  const RunningApp running(std::move(app));
  ::setenv("WORKFLOW_OPERATOR_API_URL", ("http://127.0.0.1:" + std::to_string(running.port()) + "/").c_str(), 1);

  PermissionStream prompts(running.port());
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
  EXPECT_NE(body.find(R"({"type": "tool_result", "tool": "toolu_7", "ok": true, "output": "{\"behavior\": \"allow\"}"})"),
            std::string::npos)
      << body;
}

}  // namespace
