/*
 * Checks the text protocol spoken with a command line agent: the argument list that starts a turn,
 * the JSON lines that come back, and the config naming the permission server. The parsing tests
 * feed one parsed line at a time to a function and compare the complete result, where std::nullopt
 * means that the line carries nothing of that kind. Apart from the constant PROMPT the tests share
 * no state, so rows and tests can be added or reordered freely.
 */
#include "agent/cli_protocol.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/caught_error.h"
#include "support/stream_event_gtest_printer.h"

namespace {

using namespace orvik::agent;
using orvik::core::Json;
using orvik::testing::error_message;

// Holds a newline, both kinds of quotes and a `$`, which a shell would interpret. The command is a
// list of arguments, so the prompt must appear in it unchanged and as one element.
const std::string PROMPT =
    "Write the brief.\nKeep \"quotes\", $HOME and 'apostrophes' as they are.";

TEST(BuildCommand, FollowsTheArgumentTable) {
  // The expected order is spelled out in full because the vectors are compared element by element;
  // moving an option fails the test even if the program would accept it.
  const std::vector<std::string> first_turn{"/opt/claude",
                                            "-p",
                                            PROMPT,
                                            "--output-format",
                                            "stream-json",
                                            "--verbose",
                                            "--include-partial-messages",
                                            "--allowedTools",
                                            "Read,Write,Edit",
                                            "--permission-mode",
                                            "acceptEdits",
                                            "--permission-prompt-tool",
                                            "mcp__orvik__request_permission",
                                            "--mcp-config",
                                            "/p/.claude/mcp.json"};
  // Works on a copy, so each row starts from the unchanged first turn.
  auto with = [&](std::vector<std::string> tail) {
    auto command = first_turn;
    command.insert(command.end(), tail.begin(), tail.end());
    return command;
  };
  auto read_only = first_turn;
  // Element 8 is the value after `--allowedTools`, counting the program path as 0. An argument
  // inserted before it in `first_turn` shifts this index.
  read_only[8] = "Read";
  struct Case {
    const char* name;
    std::optional<std::string> session;
    std::vector<std::string> tools;
    std::optional<std::string> model;
    std::vector<std::string> expected;
  };
  // The default tools must join to `Read,Write,Edit`, as `first_turn` writes that value out.
  // Optional arguments go to the end, `--resume` before `--model`, and leave no trace when unset.
  const Case cases[] = {
      {"first turn", std::nullopt, DEFAULT_ALLOWED_TOOLS, std::nullopt, first_turn},
      {"resumed", "abc", DEFAULT_ALLOWED_TOOLS, std::nullopt, with({"--resume", "abc"})},
      {"model", std::nullopt, DEFAULT_ALLOWED_TOOLS, "opus", with({"--model", "opus"})},
      {"resumed with model", "abc", DEFAULT_ALLOWED_TOOLS, "opus",
       with({"--resume", "abc", "--model", "opus"})},
      {"one tool", std::nullopt, {"Read"}, std::nullopt, read_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        build_command("/opt/claude", PROMPT, c.session, c.tools, "/p/.claude/mcp.json", c.model),
        c.expected);
  }
}

// Lines of an unexpected shape give no event instead of an error: an `event` or `content` that is
// a plain string, an unknown type, a type that is a number. At the end of a turn, `is_error`
// decides by truthiness: "yes" fails the turn with an empty message because no `error` is given,
// while 0 completes it.
TEST(ParseEvent, MapsOutputShapesToEvents) {
  struct Case {
    const char* line;
    std::optional<StreamEvent> expected;
  };
  // A line yields at most one event. The row with two tool calls passes over the text block and
  // the stray string, reports Bash and drops Grep. Tool input that is not an object becomes an
  // empty one. The flag in ToolResult is the reverse of `is_error`, and a missing `is_error`
  // counts as success. Content given as a list is reduced to its text parts, joined by newlines:
  // "a", an image and "b" give "a\nb".
  const Case cases[] = {
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}}})",
       TokenDelta{"Hi"}},
      {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}}})",
       std::nullopt},
      {R"({"type":"stream_event","event":{"type":"message_start","message":{}}})", std::nullopt},
      {R"({"type":"stream_event","event":"content_block_delta"})", std::nullopt},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"},"stray",)"
       R"({"type":"tool_use","name":"Bash","input":{"command":"ls"}},{"type":"tool_use","name":"Grep","input":{}}]}})",
       ToolUse{"Bash", Json{{"command", "ls"}}}},
      {R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":"ls"}]}})",
       ToolUse{"Bash", Json::object()}},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"only text"}]}})",
       std::nullopt},
      {R"({"type":"assistant","message":{"content":"not a list"}})", std::nullopt},
      {R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"out","is_error":true}]}})",
       ToolResult{"t1", false, "out"}},
      {R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"out"}]}})",
       ToolResult{"t1", true, "out"}},
      {R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t2",)"
       R"("content":[{"type":"text","text":"a"},{"type":"image","source":{}},{"type":"text","text":"b"}]}]}})",
       ToolResult{"t2", true, "a\nb"}},
      {R"({"type":"user","message":{"content":[{"type":"text","text":"a prompt"}]}})",
       std::nullopt},
      {R"({"type":"result","subtype":"success","is_error":false})", TurnComplete{"success"}},
      {R"({"type":"result","subtype":"error_during_execution","is_error":true,"error":"boom"})",
       TurnFailed{0, "boom"}},
      {R"({"type":"result","is_error":"yes"})", TurnFailed{0, ""}},
      {R"({"type":"result","subtype":"success","is_error":0})", TurnComplete{"success"}},
      {R"({"type":"system","subtype":"init","session_id":"abc"})", std::nullopt},
      {R"({"type":"telemetry","event":{}})", std::nullopt},
      {R"({"type":7})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_event(Json::parse(c.line)), c.expected);
  }
}

TEST(ExtractSessionId, TakesOnlyANonEmptyInitId) {
  struct Case {
    const char* line;
    std::optional<std::string> expected;
  };
  // The first row meets every condition: type `system`, subtype `init` and an id with text. Each
  // later row breaks just one of them, so a check that goes missing shows up in its own row.
  const Case cases[] = {
      {R"({"type":"system","subtype":"init","session_id":"abc"})", "abc"},
      {R"({"type":"system","subtype":"init","session_id":""})", std::nullopt},
      {R"({"type":"system","subtype":"init"})", std::nullopt},
      {R"({"type":"system","subtype":"compact_boundary","session_id":"abc"})", std::nullopt},
      {R"({"type":"result","subtype":"init","session_id":"abc"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(extract_session_id(Json::parse(c.line)), c.expected);
  }
}

TEST(ParseUsage, TakesTheCostOfAResultLineThatCarriesOne) {
  // A default-built Json, used in the expected reports for a member the line does not carry. This
  // keeps "not reported" apart from a reported 0.
  const Json null;
  struct Case {
    const char* line;
    std::optional<UsageReport> expected;
  };
  // The first row fixes the member order: cost, input, output, cache read and cache creation
  // tokens, duration, turns. A report needs a usable cost or a `usage` object. An empty object is
  // enough and gives an empty report, whereas a cost in quotes beside a `usage` list gives none,
  // and neither do duration and turns alone. An assistant line gives none even with both present.
  const Case cases[] = {
      {R"({"type":"result","subtype":"success","total_cost_usd":0.25,"duration_ms":900,"num_turns":2,)"
       R"("usage":{"input_tokens":10,"output_tokens":20,"cache_read_input_tokens":30,)"
       R"("cache_creation_input_tokens":40,"service_tier":"standard"}})",
       UsageReport{0.25, 10, 20, 30, 40, 900, 2}},
      {R"({"type":"result","total_cost_usd":0.25})", UsageReport{0.25, null, null, null, null, null, null}},
      {R"({"type":"result","usage":{"output_tokens":7},"num_turns":1})",
       UsageReport{null, null, 7, null, null, null, 1}},
      {R"({"type":"result","usage":{}})", UsageReport{}},
      // Members of the wrong kind, or below zero, count as absent.
      {R"({"type":"result","total_cost_usd":-1,"usage":{"input_tokens":"10","output_tokens":-3,)"
       R"("cache_read_input_tokens":true},"duration_ms":-0.5,"num_turns":null})",
       UsageReport{}},
      {R"({"type":"result","total_cost_usd":"0.25","usage":[1]})", std::nullopt},
      {R"({"type":"result","duration_ms":900,"num_turns":2})", std::nullopt},
      {R"({"type":"assistant","total_cost_usd":0.25,"usage":{"input_tokens":1}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_usage(Json::parse(c.line)), c.expected);
  }
}

TEST(RenderMcpConfig, NamesTheServerCommandAndItsArguments) {
  // The first element becomes `command` and the rest become `args`. Comparing the dumped text also
  // fixes key order and spacing. The key `orvik` has to match the middle part of
  // `mcp__orvik__request_permission` in the command line, which addresses the tool through its
  // server's name.
  EXPECT_EQ(orvik::core::dump_json_line(render_mcp_config({"/bin/op", "--permission-mcp"})),
            R"({"mcpServers": {"orvik": {"command": "/bin/op", "args": ["--permission-mcp"]}}})");
  // Without further elements `args` is still written, as an empty list.
  EXPECT_EQ(orvik::core::dump_json_line(render_mcp_config({"/bin/op"})),
            R"({"mcpServers": {"orvik": {"command": "/bin/op", "args": []}}})");
  // An empty list has no element to serve as the command, so it is refused before any config is
  // produced.
  EXPECT_EQ(error_message<orvik::core::InvalidInputError>([] { render_mcp_config({}); }),
            "permission_mcp_command must not be empty");
}

}  // namespace
