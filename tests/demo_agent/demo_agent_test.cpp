// The demo agent driven through its command line, as the orchestrator starts
// it, its output read with the orchestrator's own stream-JSON mapping.
#include <gtest/gtest.h>

#include <csignal>

#include "agent/cli_protocol.h"
#include "core/json_parse.h"
#include "project/qa_verdict.h"
#include "support/build_tree_for_tests.h"
#include "support/child_process_for_tests.h"
#include "support/fake_programs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvik::agent::StreamEvent;
using orvik::testing::ChildProcess;
using orvik::testing::read_file;
using orvik::testing::write_file;
using orvik::testing::write_program;

// What one run of the agent produced, gathered by play. Events keep their order of arrival, while
// session and usage hold the last value reported and stay empty if there was none.
struct TurnOutput {
  std::vector<StreamEvent> events;
  std::optional<std::string> session;
  std::optional<orvik::agent::UsageReport> usage;
  std::string text;  // every token joined
  // Stays at -1 until the process has been waited for, so a run that was never finished cannot
  // pass for a success.
  int exit_status = -1;
};

class DemoAgentTest : public orvik::testing::TempDirTest {
 protected:
  fs::path project() const { return root() / "projects" / "lindqvist-aftercare-leaflet"; }

  // The server script answers the request with id 1 with an empty result, and refuses the one with
  // id 2 after saving it to permission-server.asked. That file doubles as evidence: if it is
  // absent, no permission was requested. The refusal is JSON carried as text inside JSON, which is
  // why its quotes are escaped more than once.
  void SetUp() override {
    write_file(project() / "source.md", "Your new filling is hard and ready to use.\n");
    // A permission server that denies, keeping what it was asked.
    write_program(
        root() / "permission-server",
        "while IFS= read -r line; do\n"
        "  case \"$line\" in\n"
        "    *'\"id\":1'*) echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}' ;;\n"
        "    *'\"id\":2'*) echo \"$line\" > \"$0.asked\"\n"
        "      echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":[{\"type\":\"text\","
        "\"text\":\"{\\\"behavior\\\": \\\"deny\\\", \\\"message\\\": \\\"Not now\\\"}\"}]}}' ;;\n"
        "  esac\n"
        "done\n");
    // The server's name here must match the middle part of mcp__orvik__request_permission in the
    // agent's arguments. The path is pasted in without JSON escaping, so it must not contain
    // quotes or backslashes.
    write_file(root() / "mcp.json", R"({"mcpServers": {"orvik": {"command": ")" +
                                        (root() / "permission-server").string() +
                                        R"(", "args": []}}})");
  }

  // Starts the agent without waiting for it, so a test can act while it runs. Extra arguments
  // follow the standard ones, and the default pace of 0 keeps the tests fast.
  std::unique_ptr<ChildProcess> start(const std::string& prompt, std::vector<std::string> more = {},
                                      const char* pace = "ORVIK_DEMO_AGENT_PACE_MS=0") {
    std::vector<std::string> argv{std::string(DEMO_AGENT_PATH),
                                  "-p",
                                  prompt,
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
                                  (root() / "mcp.json").string()};
    argv.insert(argv.end(), more.begin(), more.end());
    // Started in the project folder, as the orchestrator does.
    const fs::path wrapper =
        write_program(root() / "in-project", "cd \"$1\" && shift && exec \"$@\"\n");
    // The wrapper takes the project folder as its first argument, changes into it and shifts it
    // away, leaving the agent's own command line. The exec then replaces the shell, so signals and
    // the exit status belong to the agent and not to a shell in between.
    argv.insert(argv.begin(), {wrapper.string(), project().string()});
    return std::make_unique<ChildProcess>(argv, std::vector<std::string>{pace},
                                          root() / "agent-stderr.txt");
  }

  // Runs a whole turn. All output is read before waiting, because an agent blocked on a full pipe
  // would never exit. Each line has to be JSON, or the parse fails the test.
  TurnOutput play(const std::string& prompt, std::vector<std::string> more = {}) {
    auto agent = start(prompt, std::move(more));
    TurnOutput output;
    while (const auto line = agent->read_line()) {
      const auto object = orvik::core::Json::parse(*line);
      // Session, usage and event are looked for independently, since one line may carry more than
      // one of them.
      if (auto session = orvik::agent::extract_session_id(object)) output.session = session;
      if (auto usage = orvik::agent::parse_usage(object)) output.usage = usage;
      if (auto event = orvik::agent::parse_event(object)) {
        // The token's text must be copied before the event is moved into the list below.
        if (const auto* token = std::get_if<orvik::agent::TokenDelta>(&*event))
          output.text += token->text;
        output.events.push_back(std::move(*event));
      }
    }
    output.exit_status = agent->wait();
    return output;
  }

  // The path in the prompt tells the agent which file to write, and the file's name selects the
  // kind of turn: translation.md gives a draft, qa-review.md a review.
  std::string stage_prompt(const std::string& output_file) const {
    return "## Where to put your draft\nWrite your draft to: " +
           (project() / output_file).string() + "\n\nUse the Write tool to save the file.";
  }
};

// Copies out the events of one type in their order of arrival, so the index of a result says when
// it happened relative to others of its kind.
template <class Event>
std::vector<Event> all_of(const std::vector<StreamEvent>& events) {
  std::vector<Event> found;
  for (const auto& event : events) {
    if (const auto* match = std::get_if<Event>(&event)) found.push_back(*match);
  }
  return found;
}

TEST_F(DemoAgentTest, AnswersTheVersionProbe) {
  // Started directly, without the wrapper, project folder or prompt, as a version check needs none
  // of them.
  ChildProcess agent({std::string(DEMO_AGENT_PATH), "--version"}, {});
  const auto line = agent.read_line();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("demo agent"), std::string::npos);
  EXPECT_EQ(agent.wait(), 0);
}

// Follows one stage from end to end: the agent asks to run a shell command, is refused, carries
// on, writes the draft and reports usage.
TEST_F(DemoAgentTest, ADraftStageStreamsAsksForItsShellCommandWritesTheFileAndReportsUsage) {
  const TurnOutput turn = play(stage_prompt("translation.md"));
  EXPECT_EQ(turn.exit_status, 0) << read_file(root() / "agent-stderr.txt");
  ASSERT_TRUE(turn.session);
  // More than fifty pieces show that the text arrives as a stream and not as one block at the end.
  EXPECT_GT(all_of<orvik::agent::TokenDelta>(turn.events).size(), 50u);

  // The shell command went to the permission server, which denied it.
  const auto asked = orvik::core::Json::parse(read_file(root() / "permission-server.asked"));
  EXPECT_EQ(asked["params"]["name"], "request_permission");
  EXPECT_EQ(asked["params"]["arguments"]["tool_name"], "Bash");
  EXPECT_EQ(asked["params"]["arguments"]["input"]["command"], "wc -w source.md");
  const auto tools = all_of<orvik::agent::ToolUse>(turn.events);
  // Fatal, because the lines after it index into the list. The order is checked too: the shell
  // command comes before the write.
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].tool, "Bash");
  EXPECT_EQ(tools[1].tool, "Write");
  const auto results = all_of<orvik::agent::ToolResult>(turn.events);
  ASSERT_EQ(results.size(), 2u);
  // A refusal reaches the agent's output as a failed tool result with the server's message, and
  // the turn does not end there.
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].output, "Not now");
  EXPECT_TRUE(results[1].ok);

  const std::string written = read_file(project() / "translation.md");
  EXPECT_NE(written.find("Füllung"), std::string::npos);
  // The complete file must appear unbroken in the joined tokens, so what was streamed and what was
  // saved are the same text.
  EXPECT_NE(turn.text.find(written), std::string::npos) << "the draft was not streamed";
  ASSERT_FALSE(all_of<orvik::agent::TurnComplete>(turn.events).empty());
  ASSERT_TRUE(turn.usage);
  EXPECT_TRUE(turn.usage->total_cost_usd.is_number());
  EXPECT_TRUE(turn.usage->output_tokens.is_number());
}

TEST_F(DemoAgentTest, TheQaReviewBlocksOnceThenPasses) {
  // Each turn is a new process in the same folder, so the switch from blocked to ready and back
  // must rest on something the previous turn left behind. The order of this list is therefore part
  // of the test.
  const char* const expected[] = {"blocked", "ready", "blocked"};
  for (const char* verdict : expected) {
    SCOPED_TRACE(verdict);
    const TurnOutput turn = play(stage_prompt("qa-review.md"));
    EXPECT_EQ(turn.exit_status, 0);
    const auto parsed = orvik::project::parse_qa_verdict(read_file(project() / "qa-review.md"));
    EXPECT_EQ(orvik::project::to_string(parsed.verdict), verdict);
    // A review asks for no shell command.
    EXPECT_FALSE(fs::exists(root() / "permission-server.asked"));
  }
}

TEST_F(DemoAgentTest, AChatReplyContinuesTheSessionItWasGiven) {
  const TurnOutput turn = play("Could you make it shorter?", {"--resume", "demo-abc"});
  EXPECT_EQ(turn.exit_status, 0);
  // Compares the optional itself, so a missing session fails the check without being dereferenced.
  EXPECT_EQ(turn.session, "demo-abc");
  EXPECT_NE(turn.text.find("tighten"), std::string::npos) << turn.text;
  // A prompt that names no output file gets talk only: no tool is used and no draft appears.
  EXPECT_TRUE(all_of<orvik::agent::ToolUse>(turn.events).empty());
  EXPECT_FALSE(fs::exists(project() / "translation.md"));
}

TEST_F(DemoAgentTest, StopsOnSigterm) {
  // At a pace that would take minutes, the turn is still streaming.
  auto agent = start(stage_prompt("qa-review.md"), {}, "ORVIK_DEMO_AGENT_PACE_MS=5000");
  // Waits for the first line before signalling, so that the agent itself is known to be running
  // and not still the wrapper's shell.
  ASSERT_TRUE(agent->read_line());
  agent->signal(SIGTERM);
  // 143 is 128 + 15, the customary status for a process ended by SIGTERM.
  EXPECT_EQ(agent->wait(), 143);
  // The interrupted turn must leave no review behind that could be taken for a finished one.
  EXPECT_FALSE(fs::exists(project() / "qa-review.md"));
}

}  // namespace
