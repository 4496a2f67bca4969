/*
 * Runs the permission server as a separate process and checks its MCP replies and the HTTP
 * requests it makes. A test starts the server with a relay address in its environment, writes
 * JSON-RPC messages to its input and reads replies one line at a time. For a permission call the
 * server posts to the relay, which is played by a TestRelay inside the test, and turns the answer
 * into allow or deny. Replies are read in arrival order, so a test must know which calls are still
 * open before it reads.
 */
#include "agent/permission_mcp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "core/json_text.h"
#include "support/build_tree_for_tests.h"
#include "support/child_process_for_tests.h"
#include "support/fake_relay_server.h"

namespace {

using namespace orvik::agent;
using orvik::core::Json;
using orvik::testing::ChildProcess;
using orvik::testing::TestRelay;

// Replies are compared as exact text, so the spacing and the member order matter too.
const std::string ALLOW = R"({"behavior": "allow"})";
const std::string DENY = R"({"behavior": "deny"})";
// The text itself contains )" after "deny", which would end a plain R"( literal early; the json
// delimiter prevents that.
const std::string DENIED_BY_TRANSLATOR =
    R"json({"behavior": "deny", "message": "Denied by translator (deny)"})json";

// The server as the agent CLI sees it: a child spoken to over its pipes.
class PermissionServer {
 public:
  // The address reaches the server only through its environment: a given address becomes
  // NAME=value, while nullopt passes the bare variable name.
  explicit PermissionServer(std::optional<std::string> relay_address)
      : child_({PERMISSION_MCP_PATH, "--permission-mcp"},
               {relay_address ? "WORKFLOW_OPERATOR_API_URL=" + *relay_address
                              : "WORKFLOW_OPERATOR_API_URL"}) {}

  void send(const Json& message) { child_.write_line(orvik::core::dump_json_line(message)); }

  // Takes the very next output line as the reply without comparing ids, so it fits only when no
  // earlier call is still waiting for its answer. Tests with overlapping calls use send() and
  // receive() instead.
  Json request(int id, const std::string& method, const Json& params = Json::object()) {
    send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    return receive();
  }

  // Gives a null Json when no line came, so a silent server shows up as a failed comparison in the
  // caller.
  Json receive() {
    const auto line = child_.read_line();
    if (!line) return nullptr;
    return Json::parse(*line);
  }

  // The reply text of one request_permission call.
  std::string ask(int id, const std::string& tool = "Bash",
                  const Json& input = Json{{"command", "ls"}}) {
    // A denial is still a successful tool call: isError stays false, and the verdict is JSON text
    // inside the first content item.
    const Json answer = request(id, "tools/call", call_params(tool, input));
    EXPECT_EQ(answer["result"]["isError"], false) << answer;
    return answer["result"]["content"][0]["text"].get<std::string>();
  }

  static Json call_params(const std::string& tool, const Json& input) {
    return Json{{"name", "request_permission"},
                {"arguments", {{"tool_use_id", "toolu_1"}, {"tool_name", tool}, {"input", input}}}};
  }

  ChildProcess& child() { return child_; }

 private:
  ChildProcess child_;
};

TEST(PermissionMcpServer, SpeaksMcpOnItsStandardStreams) {
  PermissionServer server(std::nullopt);
  struct Case {
    const char* requested;
    const char* agreed;
  };
  // A version the server knows is echoed back; an unknown one such as 1999-01-01 is answered with
  // 2025-06-18. All three handshakes go to the same process.
  for (const Case& c : {Case{"2024-11-05", "2024-11-05"}, Case{"2025-06-18", "2025-06-18"},
                        Case{"1999-01-01", "2025-06-18"}}) {
    SCOPED_TRACE(c.requested);
    const Json answer = server.request(1, "initialize",
                                       {{"protocolVersion", c.requested},
                                        {"capabilities", Json::object()},
                                        {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    EXPECT_EQ(answer["result"]["protocolVersion"], c.agreed);
    EXPECT_EQ(answer["result"]["serverInfo"]["name"], "orvik");
    EXPECT_TRUE(answer["result"]["capabilities"].contains("tools"));
  }
  // A notification is not answered: the next line is the ping's.
  server.send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  EXPECT_EQ(server.request(2, "ping"),
            (Json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", Json::object()}}));

  const Json tools = server.request(3, "tools/list")["result"]["tools"];
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]["name"], "request_permission");
  EXPECT_EQ(tools[0]["inputSchema"]["required"],
            Json::array({"tool_use_id", "tool_name", "input"}));
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["input"]["type"], "object");

  // JSON-RPC tells the failures apart: -32601 is an unknown method, while -32602 is a known method
  // with bad parameters, here a wrong tool name and then missing arguments.
  EXPECT_EQ(server.request(4, "resources/list")["error"]["code"], -32601);
  EXPECT_EQ(server.request(5, "tools/call",
                           {{"name", "other"}, {"arguments", Json::object()}})["error"]["code"],
            -32602);
  EXPECT_EQ(server.request(6, "tools/call",
                           {{"name", "request_permission"},
                            {"arguments", {{"tool_name", "Bash"}}}})["error"]["code"],
            -32602);
  // An unreadable line has no id to echo, so the error carries a null id. The server then has to
  // survive it, since the exit status is checked afterwards.
  server.child().write_line("not json");
  EXPECT_EQ(server.receive(), (Json{{"jsonrpc", "2.0"},
                                    {"id", nullptr},
                                    {"error", {{"code", -32700}, {"message", "Parse error"}}}}));

  // The end of its input is the server's signal to finish, and it must do so with status 0.
  server.child().close_input();
  EXPECT_EQ(server.child().wait(), 0);
}

TEST(PermissionMcpServer, RelaysEachCallAndMapsTheAnswer) {
  std::mutex mutex;
  TestRelay::Answer next_answer;
  TestRelay relay([&](const auto&) {
    std::lock_guard lock(mutex);
    return next_answer;
  });
  // The added slash must not show up in the request target checked below, which has a single slash
  // in front of "api".
  PermissionServer server(relay.address() + "/");
  struct Case {
    const char* name;
    TestRelay::Answer answer;
    std::string expected;
  };
  // An answer that is a JSON object is mapped by its decision, and a missing decision counts as
  // "deny", with the message. A failed status, an array or text that is not JSON gives the bare
  // denial without a message.
  const Case cases[] = {
      {"allow once", {200, R"({"prompt_id": "p1", "decision": "allow-once"})"}, ALLOW},
      {"allow for the session",
       {200, R"({"prompt_id": "p2", "decision": "allow-session"})"},
       ALLOW},
      {"deny", {200, R"({"prompt_id": "p3", "decision": "deny"})"}, DENIED_BY_TRANSLATOR},
      {"no decision", {200, R"({"prompt_id": "p4"})"}, DENIED_BY_TRANSLATOR},
      {"status 500", {500, R"({"detail": "Internal Server Error"})"}, DENY},
      {"a JSON array", {200, R"(["allow-once"])"}, DENY},
      {"not JSON", {200, "allow-once"}, DENY},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The relay's handler takes the same lock when it copies next_answer. ask() waits for its
      // reply before the loop moves on, so each call meets the answer of its own case.
      std::lock_guard lock(mutex);
      next_answer = c.answer;
    }
    EXPECT_EQ(server.ask(++id, "Bash", Json{{"command", "ls"}}), c.expected);
  }

  const auto requests = relay.requests();
  // Exactly one request per call: even the status 500 case is not tried again.
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/permissions/prompt");
    EXPECT_EQ(request.content_type, "application/json");
    // The tool name and input are passed on under other member names, and the tool_use_id of the
    // call is not sent to the relay.
    EXPECT_EQ(request.body, R"({"tool": "Bash", "tool_input": {"command": "ls"}, "reason": null})");
  }
}

TEST(PermissionMcpServer, DeniesWhenNoRelayCanBeAsked) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"nothing listening", "http://127.0.0.1:" + std::to_string(TestRelay::unused_port())},
      {"no relay address", std::nullopt},
      {"an empty relay address", ""},
  };
  for (const auto& [name, address] : cases) {
    SCOPED_TRACE(name);
    // The address is fixed when the process starts, so each case needs a server of its own.
    PermissionServer server(address);
    EXPECT_EQ(server.ask(1), DENY);
  }
}

TEST(PermissionMcpServer, AnswersCallsConcurrently) {
  // The first call is answered only once the second call's answer has arrived.
  std::promise<void> second_answered;
  std::shared_future<void> second_answer = second_answered.get_future().share();
  TestRelay relay([&](const TestRelay::Request& request) {
    // Only the "Slow" request is held back. The 20 second limit lets a server that handles calls
    // one at a time fail the id check below instead of hanging the test.
    if (request.body.find("Slow") != std::string::npos)
      second_answer.wait_for(std::chrono::seconds(20));
    return TestRelay::Answer{200, R"({"decision": "allow-once"})"};
  });
  PermissionServer server(relay.address());
  server.send(Json{{"jsonrpc", "2.0"},
                   {"id", 1},
                   {"method", "tools/call"},
                   {"params", PermissionServer::call_params("Slow", Json::object())}});
  // Makes sure the slow call has reached the relay before the fast one is sent; otherwise the
  // reply order would prove nothing.
  ASSERT_TRUE(relay.wait_for_requests(1));
  server.send(Json{{"jsonrpc", "2.0"},
                   {"id", 2},
                   {"method", "tools/call"},
                   {"params", PermissionServer::call_params("Fast", Json::object())}});
  // Id 2 must overtake id 1. Only then is the promise fulfilled, which releases the slow request
  // and lets its reply follow.
  EXPECT_EQ(server.receive()["id"], 2);
  second_answered.set_value();
  EXPECT_EQ(server.receive()["id"], 1);
}

TEST(PermissionMcpServer, ExitsWhenItsClientGoesAwayDuringACall) {
  TestRelay relay([](const auto&) { return TestRelay::Answer{200, "", true}; });
  PermissionServer server(relay.address());
  server.send(Json{{"jsonrpc", "2.0"},
                   {"id", 1},
                   {"method", "tools/call"},
                   {"params", PermissionServer::call_params("Bash", Json::object())}});
  // The input may close only once the call is under way, or the test would merely repeat the idle
  // shutdown.
  ASSERT_TRUE(relay.wait_for_requests(1));
  server.child().close_input();
  EXPECT_EQ(server.child().wait(std::chrono::seconds(10)), 0);
}

}  // namespace
