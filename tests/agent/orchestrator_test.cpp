/*
 * Runs agent turns against a scripted fake CLI and checks both ends of the exchange: the events
 * and error that come out of the stream, and the command line, folder, descriptors and environment
 * the child was given. A test writes scenario steps into a project folder, drives the stream on a
 * coroutine loop and compares the collected outcome. The folder is the shared state: the scenario
 * must be there before the child starts, the invocation record describes the latest start, and
 * .claude/session.txt carries the session id from one turn or orchestrator to the next.
 */
#include "agent/orchestrator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

#include "core/errors.h"
#include "support/build_tree_for_tests.h"
#include "support/caught_error.h"
#include "support/coroutine_loop_for_tests.h"
#include "support/fake_relay_server.h"
#include "support/scoped_environment.h"
#include "support/stream_event_gtest_printer.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace orvik::agent;
using orvik::core::Json;
using orvik::testing::error_message;
using orvik::testing::read_file;
using orvik::testing::write_file;
using Events = std::vector<StreamEvent>;

// Line feed, quotes, dollar sign and apostrophes would each be changed or split by a shell, so
// finding this text unaltered in the child's argv shows that no shell handles the prompt.
const std::string PROMPT =
    "Write the brief.\nKeep \"quotes\", $HOME and 'apostrophes' as they are.";

// Keeps events and error side by side because a turn can give events, even a terminal one, and
// still end by throwing.
struct TurnOutcome {
  Events events;
  std::string error;  // what() of the error that ended the sequence
};

// Both parameters are references held across suspensions, so the caller must keep the stream and
// the outcome alive until this coroutine ends. An empty optional from next() is the normal end and
// leaves error empty.
asio::awaitable<void> collect(EventStream& stream, TurnOutcome& outcome) {
  try {
    while (auto event = co_await stream.next()) outcome.events.push_back(std::move(*event));
  } catch (const std::exception& error) {
    // The error is stored, not rethrown, so events delivered before it stay available for
    // comparison.
    outcome.error = error.what();
  }
}

// Owns the stream by value while the loop runs, which keeps the reference given to collect valid.
// Destroying it on return also ends the caller's hold on the turn.
TurnOutcome run_turn(EventStream stream) {
  TurnOutcome outcome;
  orvik::testing::run_on_loop(collect(stream, outcome));
  return outcome;
}

// Sets only the binary, the permission server command and the model; the grace periods keep their
// defaults unless a test changes them. Without a model no --model option is passed, which matters
// to tests that compare the end of argv.
OrchestratorConfig fake_config(std::optional<std::string> model = std::nullopt) {
  return {FAKE_CLAUDE_PATH, {PERMISSION_MCP_PATH, "--permission-mcp"}, std::move(model)};
}

class OrchestratorTest : public orvik::testing::TempDirTest {
 protected:
  // May be called again with the same name: create_directories accepts an existing folder, so the
  // same project comes back with its files untouched.
  fs::path project(const std::string& name = "project") {
    const fs::path dir = root() / name;
    fs::create_directories(dir);
    return dir;
  }
  // The fake reads this file once, before it plays its first step. Replacing it after an event has
  // arrived therefore changes the next start and not the running one.
  void write_scenario(const fs::path& dir, const Json& steps) {
    write_file(dir / "fake-scenario.json", orvik::core::dump_json_line(steps));
  }
  // The fake overwrites its record at each start, so after several turns this describes the last
  // child only.
  Json invocation(const fs::path& dir) {
    return Json::parse(read_file(dir / "fake-invocation.json"));
  }
  // Includes the program path as element 0. The fixed part is 15 entries long: the path, two bare
  // switches and six options with a value (1 + 2 + 12). Optional --resume and --model pairs
  // therefore begin at index 15.
  std::vector<std::string> received_argv(const fs::path& dir) {
    return invocation(dir)["argv"].get<std::vector<std::string>>();
  }
};

// Covers the whole contract of a first turn: how the child is started, which files are written
// beside it and which events its output becomes.
TEST_F(OrchestratorTest, FirstTurnStartsTheCliAsAgreedAndStreamsItsEvents) {
  const fs::path dir = project();
  write_scenario(
      dir,
      Json::array({
          {{"init", "abc"}},
          {{"text", "Hel"}},
          {{"text", "lo"}},
          {{"tool_use", {{"id", "toolu_1"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}}}},
          {{"tool_result", {{"tool_use_id", "toolu_1"}, {"content", "brief.md\n"}}}},
          {{"result", "success"}},
      }));
  // A descriptor without close-on-exec that the child must not inherit.
  const int stray = ::open("/dev/null", O_RDONLY);
  // The folder holds no session file yet, so the orchestrator must regard this as a first turn and
  // pass no --resume.
  ProjectOrchestrator orchestrator(dir, fake_config());
  ASSERT_TRUE(orchestrator.is_first_turn());

  // The stray descriptor stays open until the turn is over; closed any earlier, it could not show
  // whether the child inherits it.
  const TurnOutcome outcome = run_turn(orchestrator.run_stage(PROMPT));
  ::close(stray);

  EXPECT_EQ(outcome.error, "");
  // Six steps give five events: the init line only sets the session, and the "Let me check." text
  // block sent along with the tool call is not reported. The tool result carries no is_error,
  // which counts as success.
  EXPECT_EQ(outcome.events,
            (Events{TokenDelta{"Hel"}, TokenDelta{"lo"}, ToolUse{"Bash", Json{{"command", "ls"}}},
                    ToolResult{"toolu_1", true, "brief.md\n"}, TurnComplete{"success"}}));
  const Json started = invocation(dir);
  EXPECT_EQ(started["argv"].get<std::vector<std::string>>(),
            build_command(FAKE_CLAUDE_PATH, PROMPT, std::nullopt, DEFAULT_ALLOWED_TOOLS,
                          dir / ".claude" / "mcp.json", std::nullopt));
  EXPECT_EQ(started["cwd"], dir.string());
  EXPECT_EQ(started["stdin_is_null"], true);
  // The fake lists its descriptors above 2, so an empty array means that not even the stray one
  // got through.
  EXPECT_EQ(started["inherited_fds"], Json::array());
  // Compared byte for byte: two-space indentation and no line feed at the end.
  EXPECT_EQ(read_file(dir / ".claude" / "mcp.json"),
            "{\n  \"mcpServers\": {\n    \"orvik\": {\n      \"command\": \"" + std::string(PERMISSION_MCP_PATH) +
                "\",\n      \"args\": [\n        \"--permission-mcp\"\n      ]\n    }\n  }\n}");
  EXPECT_EQ(read_file(dir / ".claude" / "session.txt"), "abc");
  EXPECT_FALSE(orchestrator.is_first_turn());
  EXPECT_EQ(orchestrator.session_id(), "abc");
}

// The id must survive in two ways: inside the orchestrator that ran the first turn, and through
// the session file for one created later on the same folder.
TEST_F(OrchestratorTest, LaterTurnsAndLaterRunnersResumeTheSession) {
  const fs::path dir = project();
  write_scenario(dir, Json::array({{{"init", "abc"}}, {{"result", "success"}}}));
  ProjectOrchestrator first(dir, fake_config("opus"));
  run_turn(first.run_stage(PROMPT));
  const std::vector<std::string> resumed_tail{"--resume", "abc", "--model", "opus"};

  run_turn(first.run_stage("Again."));
  auto argv = received_argv(dir);
  // 15 fixed entries plus the two pairs --resume abc and --model opus make 19. The assertion stops
  // the test before begin() + 15 could pass the end of a shorter argv.
  ASSERT_EQ(argv.size(), 19u);
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 15, argv.end()), resumed_tail);

  ProjectOrchestrator second(dir, fake_config("opus"));
  EXPECT_EQ(second.session_id(), "abc");
  run_turn(second.run_stage("And again."));
  argv = received_argv(dir);
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 15, argv.end()), resumed_tail);
}

// A file that is empty or holds only white space counts as no session, so the next turn starts a
// new one instead of resuming an empty id.
TEST_F(OrchestratorTest, SessionFileIsReadWithoutSurroundingWhiteSpace) {
  struct Case {
    const char* content;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"abc", "abc"}, {"  abc \n", "abc"}, {"", std::nullopt}, {" \n\t", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    // The cases share one project folder and each overwrites the file, so the orchestrator has to
    // be created after the write.
    write_file(project() / ".claude" / "session.txt", c.content);
    const ProjectOrchestrator orchestrator(project(), fake_config());
    EXPECT_EQ(orchestrator.session_id(), c.expected);
    EXPECT_EQ(orchestrator.is_first_turn(), !c.expected);
  }
}

// A result line settles the outcome and the exit status is then ignored. Without one, exit 0
// completes the turn as "exit_0", another status fails it with the tail of standard error, and
// death by signal N is reported as -N.
TEST_F(OrchestratorTest, ExitStatusDecidesWhenNoResultLineSaysSo) {
  const std::string noise = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "0123456789";
    return text + "\n  ";
  }();
  // The noise is 10,000 digits plus three white-space bytes, 10,003 in all. Its last 4096 bytes
  // start at 5907 and hold 4093 digits before the white space, so the tail is cut first and
  // trimmed afterwards.
  const std::string noise_tail = noise.substr(noise.size() - 4096, 4093);  // trimmed
  std::string
      euros;  // a window of 4096 bytes starts inside the first of these three-byte characters
  // 2000 characters of 3 bytes are 6000 bytes, and the window starts at 1904, on the third byte of
  // a character. That lone byte becomes one U+FFFD; the remaining 4095 bytes are 1365 whole
  // characters.
  for (int i = 0; i < 1365; ++i) euros += "\xe2\x82\xac";
  struct Case {
    const char* name;
    Json steps;
    Events expected;
  };
  // The case with a million bytes of standard error needs both pipes read at the same time: the
  // child writes it all before its first output line and would block on a full pipe otherwise. In
  // the error-result case the failure code is 0, not the exit status 1, because the result line
  // has already decided.
  const Case cases[] = {
      {"exit 0 without a result line", Json::array({{{"text", "Hi"}}, {{"exit", 0}}}),
       Events{TokenDelta{"Hi"}, TurnComplete{"exit_0"}}},
      {"exit 2 after 10,000 bytes of standard error",
       Json::array({{{"stderr", noise}}, {{"exit", 2}}}), Events{TurnFailed{2, noise_tail}}},
      {"a megabyte of standard error before any output",
       Json::array({{{"stderr", std::string(1000, 'e')}, {"repeat", 1000}},
                    {{"text", "after"}},
                    {{"exit", 0}}}),
       Events{TokenDelta{"after"}, TurnComplete{"exit_0"}}},
      {"a result line, then a non-zero exit", Json::array({{{"result", "success"}}, {{"exit", 3}}}),
       Events{TurnComplete{"success"}}},
      {"an error result, then exit 1", Json::array({{{"result_error", "boom"}}, {{"exit", 1}}}),
       Events{TurnFailed{0, "boom"}}},
      {"killed by a signal", Json::array({{{"text", "Hi"}}, {{"signal", 9}}}),
       Events{TokenDelta{"Hi"}, TurnFailed{-9, ""}}},
      {"a character cut at the start of the tail",
       Json::array({{{"stderr", "\xe2\x82\xac"}, {"repeat", 2000}}, {{"exit", 1}}}),
       Events{TurnFailed{1, "\xef\xbf\xbd" + euros}}},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case (case1, case2, ...) keeps the session and records of one from
    // reaching the next.
    const fs::path dir = project("case" + std::to_string(++number));
    write_scenario(dir, c.steps);
    ProjectOrchestrator orchestrator(dir, fake_config());
    const TurnOutcome outcome = run_turn(orchestrator.run_stage(PROMPT));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.events, c.expected);
  }
}

// Covers plain text, an empty line, JSON that is not an object, invalid UTF-8 and an unknown type.
// None of them may end the turn or give an event.
TEST_F(OrchestratorTest, LinesThatAreNotEventsAreSkipped) {
  const fs::path dir = project();
  write_scenario(dir,
                 Json::array({
                     {{"line", "Claude Code v2 starting"}},
                     {{"line", ""}},
                     {{"line", "[1, 2, 3]"}},
                     {{"line", "\"a string\""}},
                     // {"type": "result", "subtype": "<0xff>"}: not UTF-8, so not JSON
                     {{"bytes", Json::array({123, 34,  116, 121, 112, 101, 34,  58,  34,  114, 101,
                                             115, 117, 108, 116, 34,  44,  34,  115, 117, 98,  116,
                                             121, 112, 101, 34,  58,  34,  255, 34,  125})}},
                     {{"line", R"({"type":"telemetry"})"}},
                     {{"text", "ok"}},
                     {{"raw", R"({"type":"result","subtype":"success","is_error":false})"}},
                 }));
  ProjectOrchestrator orchestrator(dir, fake_config());
  const TurnOutcome outcome = run_turn(orchestrator.run_stage(PROMPT));
  EXPECT_EQ(outcome.error, "");
  // The closing result line has no line feed, so this also requires the unfinished last line to be
  // handled when the output ends.
  EXPECT_EQ(outcome.events, (Events{TokenDelta{"ok"}, TurnComplete{"success"}}));
}

// A failed start must release the project as a finished turn does, or the second run_stage on the
// same orchestrator would wait for ever.
TEST_F(OrchestratorTest, MissingExecutableFailsBeforeAnyEventAndFreesTheProject) {
  const fs::path dir = project();
  OrchestratorConfig config = fake_config();
  config.claude_binary = root() / "bin" / "claude";
  ProjectOrchestrator orchestrator(dir, config);

  const TurnOutcome failed = run_turn(orchestrator.run_stage(PROMPT));
  EXPECT_EQ(failed.events, Events{});
  EXPECT_EQ(failed.error,
            "cannot start '" + config.claude_binary.string() + "': No such file or directory");

  // Puts the fake at the very path that failed, so the same orchestrator with the same
  // configuration must try the start afresh. With no scenario the fake plays its default turn.
  fs::create_directories(root() / "bin");
  fs::create_symlink(FAKE_CLAUDE_PATH, config.claude_binary);
  const TurnOutcome next = run_turn(orchestrator.run_stage(PROMPT));
  EXPECT_EQ(next.error, "");
  EXPECT_EQ(next.events.back(), StreamEvent(TurnComplete{"success"}));
}

// The error comes out of the stream, not out of the constructor or run_stage, and the absent
// invocation record proves that no child ran.
TEST_F(OrchestratorTest, EmptyPermissionCommandFailsBeforeTheChildStarts) {
  const fs::path dir = project();
  OrchestratorConfig config = fake_config();
  config.permission_mcp_command.clear();
  ProjectOrchestrator orchestrator(dir, config);
  const TurnOutcome outcome = run_turn(orchestrator.run_stage(PROMPT));
  EXPECT_EQ(outcome.events, Events{});
  EXPECT_EQ(outcome.error, "permission_mcp_command must not be empty");
  EXPECT_FALSE(fs::exists(dir / "fake-invocation.json"));
}

// After the long line the reader stops making events but must go on draining the pipe. The later
// result line is therefore not seen, the turn completes as "exit_0" from the exit status, and only
// then does the error end the stream.
TEST_F(OrchestratorTest, OverlongLineEndsTheTurnWithAnErrorWithoutBlockingTheChild) {
  const fs::path dir = project();
  // Several pipe buffers follow the long line: the child exits only if they are read.
  write_scenario(dir, Json::array({{{"init", true}},
                                   {{"long_line", MAX_LINE_BYTES + 1}},
                                   {{"tokens", 20000}},
                                   {{"result", "success"}}}));
  ProjectOrchestrator orchestrator(dir, fake_config());
  const TurnOutcome outcome = run_turn(orchestrator.run_stage(PROMPT));
  EXPECT_EQ(outcome.events, Events{TurnComplete{"exit_0"}});
  EXPECT_EQ(outcome.error,
            "agent output line longer than " + std::to_string(MAX_LINE_BYTES) + " bytes");
}

TEST_F(OrchestratorTest, UnwritableSessionFileFailsTheTurnAfterItsExitStatus) {
  const fs::path dir = project();
  // A non-empty directory in the session file's place can be neither opened for writing nor
  // replaced by a file, so storing the id fails whatever user runs the test.
  fs::create_directories(dir / ".claude" / "session.txt" / "blocker");
  ProjectOrchestrator orchestrator(dir, fake_config());
  const TurnOutcome outcome = run_turn(orchestrator.run_stage(PROMPT));
  // The fake's default turn also says "Hello" and reports success, yet neither appears: event
  // reading stops at the init line whose id could not be stored. The child's exit status is still
  // reported before the error.
  EXPECT_EQ(outcome.events, Events{TurnComplete{"exit_0"}});
  EXPECT_NE(outcome.error, "");
  EXPECT_TRUE(orchestrator.is_first_turn());
}

// Both streams are read at once on one loop. The 150 ms pause between "a" and "b" gives the second
// turn an opening to slip in between if turns were not queued.
TEST_F(OrchestratorTest, TurnsOfOneProjectRunOneAfterAnother) {
  const fs::path dir = project();
  write_scenario(dir, Json::array({{{"init", true}},
                                   {{"text", "a"}},
                                   {{"sleep_ms", 150}},
                                   {{"text", "b"}},
                                   {{"result", "success"}}}));
  ProjectOrchestrator orchestrator(dir, fake_config());
  // Holds string views that are read after their events are gone, so event_kind must return text
  // that does not live in the event.
  std::vector<std::pair<int, std::string_view>> seen;
  // Each coroutine owns its stream by value, but the captures belong to the lambda object, which
  // must outlive both; it does, as run_on_loop returns before this scope ends.
  auto consume = [&](int turn, EventStream stream) -> asio::awaitable<void> {
    while (auto event = co_await stream.next()) seen.emplace_back(turn, event_kind(*event));
  };
  using namespace asio::experimental::awaitable_operators;
  orvik::testing::run_on_loop(consume(1, orchestrator.run_stage("one")) &&
                              consume(2, orchestrator.run_stage("two")));

  const std::vector<std::pair<int, std::string_view>> expected{
      {1, "token"}, {1, "token"}, {1, "turn_complete"},
      {2, "token"}, {2, "token"}, {2, "turn_complete"}};
  EXPECT_EQ(seen, expected);
  const auto argv = received_argv(dir);  // the second turn's
  // Both run_stage calls were made before any session existed. Finding --resume here shows that
  // the id is looked up when a queued turn really starts, not when it is requested.
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 15, argv.end()),
            (std::vector<std::string>{"--resume", "fake-session-1"}));
}

// A reader that leaves mid-turn (its stream dropped) must not keep the
// project: the child goes and the next turn runs at once.
TEST_F(OrchestratorTest, DroppingAStreamMidTurnFreesTheProjectForTheNextTurn) {
  const fs::path dir = project();
  // The 60 s sleep is twice the loop's 30 s limit, so the test cannot pass by simply waiting for
  // the first child to finish.
  write_scenario(dir, Json::array({{{"init", true}}, {{"text", "a"}}, {{"sleep_ms", 60000}}, {{"result", "success"}}}));
  ProjectOrchestrator orchestrator(dir, fake_config());
  std::vector<std::string_view> second;
  // The lambda is a temporary that lives to the end of this full expression, so its captures stay
  // valid while the loop runs the coroutine.
  orvik::testing::run_on_loop([&]() -> asio::awaitable<void> {
    {
      EventStream first = orchestrator.run_stage("one");
      EXPECT_TRUE(co_await first.next());
      // Safe to replace now: the event just received proves that the first child has already read
      // its own scenario. The stream is dropped at the end of this block, in mid-turn.
      write_scenario(dir, Json::array({{{"text", "b"}}, {{"result", "success"}}}));
    }
    EventStream next = orchestrator.run_stage("two");
    while (auto event = co_await next.next()) second.push_back(event_kind(*event));
  }(), std::chrono::seconds(30));
  EXPECT_EQ(second, (std::vector<std::string_view>{"token", "turn_complete"}));
}

// An agent that ends its output but stays alive must not hold the project:
// after the grace it is killed, and the next turn runs.
TEST_F(OrchestratorTest, AgentThatOutlivesItsOutputIsKilledAndFreesTheProject) {
  const std::chrono::milliseconds grace{200};
  struct Case {
    const char* name;
    Json steps;
    Events expected;
  };
  // Without a result line the kill shows as status -9 with the lingering message; after one, the
  // reported success stands and the kill adds no event.
  const Case cases[] = {
      {"no result line",
       Json::array({{{"init", true}}, {{"text", "Hi"}}, {{"close_stdout", true}},
                    {{"sleep_ms", 60000}}}),
       Events{TokenDelta{"Hi"}, TurnFailed{-9, lingering_agent_message(grace)}}},
      {"after a result line",
       Json::array({{{"init", true}}, {{"result", "success"}}, {{"close_stdout", true}},
                    {{"sleep_ms", 60000}}}),
       Events{TurnComplete{"success"}}},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = project("linger" + std::to_string(++number));
    write_scenario(dir, c.steps);
    OrchestratorConfig config = fake_config();
    // Short enough to pass well before the agent's 60 s sleep ends, so its death can only come
    // from the grace running out.
    config.exit_grace = grace;
    ProjectOrchestrator orchestrator(dir, config);
    TurnOutcome outcome;
    orvik::testing::run_on_loop(
        [&]() -> asio::awaitable<void> {
          EventStream stream = orchestrator.run_stage(PROMPT);
          co_await collect(stream, outcome);
        }(),
        std::chrono::seconds(30));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.events, c.expected);
    const pid_t lingering = invocation(dir)["pid"].get<pid_t>();
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that was not
    // waited for would still exist, so this checks that it was reaped too.
    EXPECT_NE(::kill(lingering, 0), 0) << "the agent still runs";

    write_scenario(dir, Json::array({{{"text", "next"}}, {{"result", "success"}}}));
    const TurnOutcome next = run_turn(orchestrator.run_stage(PROMPT));
    EXPECT_EQ(next.events, (Events{TokenDelta{"next"}, TurnComplete{"success"}}));
  }
}

// A stopped turn ends as cancelled whether its agent leaves on SIGTERM or has
// to be killed after the grace; nothing it wrote after the stop is an event,
// and the project is free for the next turn.
TEST_F(OrchestratorTest, AStoppedTurnEndsCancelledAndFreesTheProject) {
  struct Case {
    const char* name;
    Json steps;
  };
  // ignore_sigterm comes before the first text, so it is in force by the time the test sees "a"
  // and stops the turn. The third agent also sends a success result after the stop, which must not
  // replace "cancelled".
  const Case cases[] = {
      {"leaves on SIGTERM",
       Json::array({{{"init", true}}, {{"text", "a"}}, {{"sleep_ms", 60000}}, {{"text", "late"}}})},
      {"ignores SIGTERM",
       Json::array({{{"ignore_sigterm", true}}, {{"init", true}}, {{"text", "a"}},
                    {{"sleep_ms", 60000}}, {{"text", "late"}}})},
      {"ignores SIGTERM and writes on",
       Json::array({{{"ignore_sigterm", true}}, {{"init", true}}, {{"text", "a"}},
                    {{"wait_for_file", "stopped"}}, {{"text", "late"}}, {{"result", "success"}},
                    {{"sleep_ms", 60000}}})},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = project("stop" + std::to_string(++number));
    write_scenario(dir, c.steps);
    OrchestratorConfig config = fake_config();
    config.stop_grace = std::chrono::milliseconds(300);
    ProjectOrchestrator orchestrator(dir, config);
    TurnOutcome outcome;
    orvik::testing::run_on_loop(
        [&]() -> asio::awaitable<void> {
          // Shared by the test and the running turn, which is how stop() reaches a stream already
          // being read.
          auto control = std::make_shared<TurnControl>();
          EventStream stream = orchestrator.run_stage(PROMPT, DEFAULT_ALLOWED_TOOLS, control);
          auto first = co_await stream.next();
          // A missing first event is not asserted here; it shows in the comparison of all events
          // below.
          if (first) outcome.events.push_back(*first);
          // Must come before the "stopped" file is written: the third agent waits for that file,
          // so its "late" text and result are certain to follow the stop.
          control->stop();
          write_file(dir / "stopped", "");
          co_await collect(stream, outcome);
        }(),
        std::chrono::seconds(30));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.events, (Events{TokenDelta{"a"}, TurnComplete{"cancelled"}}));
    EXPECT_NE(::kill(invocation(dir)["pid"].get<pid_t>(), 0), 0) << "the agent still runs";

    write_scenario(dir, Json::array({{{"text", "next"}}, {{"result", "success"}}}));
    const TurnOutcome next = run_turn(orchestrator.run_stage(PROMPT));
    EXPECT_EQ(next.events, (Events{TokenDelta{"next"}, TurnComplete{"success"}}));
  }
}

// The second turn is stopped before its stream is first read. It must still end with one terminal
// event rather than hang or end silently.
TEST_F(OrchestratorTest, ATurnStoppedWhileItWaitsForTheProjectNeverStartsItsAgent) {
  const fs::path dir = project();
  write_scenario(dir, Json::array({{{"init", true}}, {{"text", "a"}}, {{"sleep_ms", 300}},
                                   {{"result", "success"}}}));
  ProjectOrchestrator orchestrator(dir, fake_config());
  Events first, second;
  orvik::testing::run_on_loop([&]() -> asio::awaitable<void> {
    EventStream running = orchestrator.run_stage("one");
    first.push_back(*co_await running.next());
    // The fake writes its record before it plays any step, so after the first event the running
    // child will not write it again. A record found at the end could only come from the second
    // turn.
    fs::remove(dir / "fake-invocation.json");
    auto control = std::make_shared<TurnControl>();
    EventStream waiting = orchestrator.run_stage("two", DEFAULT_ALLOWED_TOOLS, control);
    control->stop();
    using namespace asio::experimental::awaitable_operators;
    // Takes the streams by reference; they are locals of the enclosing coroutine, which stays
    // suspended until both drains are done.
    auto drain = [](EventStream& stream, Events& into) -> asio::awaitable<void> {
      while (auto event = co_await stream.next()) into.push_back(std::move(*event));
    };
    // Reads both together, so the second stream meets a project still held by the first agent's
    // 300 ms sleep.
    co_await (drain(running, first) && drain(waiting, second));
  }());
  EXPECT_EQ(first, (Events{TokenDelta{"a"}, TurnComplete{"success"}}));
  EXPECT_EQ(second, (Events{TurnComplete{"cancelled"}}));
  EXPECT_FALSE(fs::exists(dir / "fake-invocation.json"));
}

// The cost rides on the result line; it comes out just before the terminal
// event that line also stands for.
TEST_F(OrchestratorTest, AResultLineWithUsageGivesTheUsageReportBeforeTheTerminalEvent) {
  const Json usage{{"input_tokens", 12}, {"output_tokens", 340}, {"cache_read_input_tokens", 5},
                   {"cache_creation_input_tokens", 0}};
  // Values in order: cost, input, output, cache read and cache creation tokens, duration in ms,
  // turns. The zero is a reported count and must not be taken for an absent one.
  const UsageReport report{0.0123, 12, 340, 5, 0, 2500, 3};
  struct Case {
    const char* name;
    Json result_step;
    Events expected;
  };
  // A report needs cost or usage: duration and turn count alone give only the terminal event. An
  // error result carries its cost just as a success does.
  const Case cases[] = {
      {"success", {{"result", "success"}, {"total_cost_usd", 0.0123}, {"usage", usage}, {"duration_ms", 2500}, {"num_turns", 3}},
       Events{report, TurnComplete{"success"}}},
      {"error", {{"result_error", "boom"}, {"total_cost_usd", 0.0123}, {"usage", usage}, {"duration_ms", 2500}, {"num_turns", 3}},
       Events{report, TurnFailed{0, "boom"}}},
      {"duration only", {{"result", "success"}, {"duration_ms", 2500}, {"num_turns", 3}},
       Events{TurnComplete{"success"}}},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = project("usage" + std::to_string(++number));
    write_scenario(dir, Json::array({{{"init", true}}, c.result_step}));
    ProjectOrchestrator orchestrator(dir, fake_config());
    const TurnOutcome outcome = run_turn(orchestrator.run_stage(PROMPT));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.events, c.expected);
  }
}

// However the agent's output falls into reads (many lines in one read, a
// line cut across reads, a line of a mebibyte), the turn gives the events of
// its lines in order; a session line and a result line amid buffered lines
// keep their effects (the session remembered, the cost before the end).
TEST_F(OrchestratorTest, EventsFollowTheLinesHoweverTheOutputIsRead) {
  const std::string cut_line =
      R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"cut \u00e9 here"}}})";
  // With the JSON around it the line is a little over 1,048,576 bytes and must still count as
  // within the line limit.
  const std::string big_text(1024 * 1024, 'm');
  const std::string big_line =
      R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
      big_text + R"("}}})";
  const auto tokens = [](int count) { return Events(static_cast<std::size_t>(count), TokenDelta{"tok "}); };
  const auto joined = [](std::initializer_list<Events> parts) {
    Events all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // Only the cost is given, so the other members must stay null instead of turning into 0.
  const UsageReport cost{0.25, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  struct Case {
    const char* name;
    Json steps;
    Events expected;
    std::string session;
  };
  // The 30 ms pauses let the reader take up each piece before the next arrives. In the last case
  // the three tokens behind the result line are still delivered after TurnComplete, so a terminal
  // event need not be the last one of a stream.
  const Case cases[] = {
      {"many lines in one read",
       Json::array({{{"init", true}}, {{"tokens", 3000}}, {{"result", "success"}}}),
       joined({tokens(3000), {TurnComplete{"success"}}}), "fake-session-1"},
      {"a line cut across reads",
       Json::array({{{"init", true}}, {{"tokens", 2}}, {{"raw", cut_line.substr(0, 40)}}, {{"sleep_ms", 30}},
                    {{"raw", cut_line.substr(40, 50)}}, {{"sleep_ms", 30}}, {{"raw", cut_line.substr(90) + "\n"}},
                    {{"tokens", 2}}, {{"result", "success"}}}),
       joined({tokens(2), {TokenDelta{"cut \u00e9 here"}}, tokens(2), {TurnComplete{"success"}}}), "fake-session-1"},
      {"a mebibyte line among small ones",
       Json::array({{{"init", true}}, {{"text", "a"}}, {{"line", big_line}}, {{"text", "b"}}, {{"result", "success"}}}),
       Events{TokenDelta{"a"}, TokenDelta{big_text}, TokenDelta{"b"}, TurnComplete{"success"}}, "fake-session-1"},
      {"a session line between buffered events",
       Json::array({{{"tokens", 50}}, {{"init", "later-session"}}, {{"tokens", 50}}, {{"result", "success"}}}),
       joined({tokens(100), {TurnComplete{"success"}}}), "later-session"},
      {"events buffered behind the result line",
       Json::array({{{"init", true}}, {{"tokens", 20}}, {{"result", "success"}, {"total_cost_usd", 0.25}},
                    {{"tokens", 3}}}),
       joined({tokens(20), {cost, TurnComplete{"success"}}, tokens(3)}), "fake-session-1"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = project("reads" + std::to_string(++number));
    write_scenario(dir, c.steps);
    ProjectOrchestrator orchestrator(dir, fake_config());
    const TurnOutcome outcome = run_turn(orchestrator.run_stage(PROMPT));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.events.size(), c.expected.size());
    // Compared as a plain bool so that a failure does not print a mebibyte of text; the size check
    // before it gives the first hint.
    EXPECT_TRUE(outcome.events == c.expected);
    EXPECT_EQ(orchestrator.session_id(), c.session);
  }
}

// The turn's own variables reach the agent, over an inherited one of the same name.
TEST_F(OrchestratorTest, TheTurnControlsEnvironmentReachesTheAgent) {
  orvik::testing::ScopedEnvironment inherited("WORKFLOW_OPERATOR_RUN", "inherited");
  const fs::path dir = project();
  ProjectOrchestrator orchestrator(dir, fake_config());
  run_turn(orchestrator.run_stage(PROMPT));
  // The baseline: with no control given, the agent simply sees this process's variable.
  EXPECT_EQ(invocation(dir)["run_token"], "inherited");
  // The entry holds two equals signs; the name ends at the first, so the value must arrive as
  // "abc=1".
  run_turn(orchestrator.run_stage(PROMPT, DEFAULT_ALLOWED_TOOLS,
                                  std::make_shared<TurnControl>(
                                      std::vector<std::string>{"WORKFLOW_OPERATOR_RUN=abc=1"})));
  EXPECT_EQ(invocation(dir)["run_token"], "abc=1");
}

TEST_F(OrchestratorTest, PermissionRequestsReachTheRelayThroughThePermissionServer) {
  // Gives the same approval to whatever it is asked; the request itself is checked afterwards from
  // the relay's record.
  orvik::testing::TestRelay relay([](const auto&) {
    return orvik::testing::TestRelay::Answer{200,
                                             R"({"prompt_id": "p1", "decision": "allow-once"})"};
  });
  // Must be set before the turn starts, since the address travels from this process through the
  // agent to the permission server by inheritance.
  orvik::testing::ScopedEnvironment relay_address("WORKFLOW_OPERATOR_API_URL", relay.address());
  const fs::path dir = project();
  const Json input{{"command", "rm -rf build"}};
  write_scenario(
      dir, Json::array({{{"init", true}},
                        {{"permission",
                          {{"tool_use_id", "toolu_9"}, {"tool_name", "Bash"}, {"input", input}}}},
                        {{"result", "success"}}}));
  ProjectOrchestrator orchestrator(dir, fake_config());
  const TurnOutcome outcome = run_turn(orchestrator.run_stage(PROMPT));

  EXPECT_EQ(outcome.error, "");
  // The relay's "allow-once" comes back as the behavior "allow". The fake asks before it reports
  // the tool call, so both events appear only once the answer is in, and the result counts as a
  // success because it is not "deny".
  EXPECT_EQ(outcome.events,
            (Events{ToolUse{"Bash", input}, ToolResult{"toolu_9", true, R"({"behavior": "allow"})"},
                    TurnComplete{"success"}}));
  // Stops the test if the count is not one, before requests()[0] is read.
  ASSERT_EQ(relay.requests().size(), 1u);
  // Compared as text, so the order of the members, the spaces and the explicit null reason are
  // part of what is checked.
  EXPECT_EQ(relay.requests()[0].body,
            R"({"tool": "Bash", "tool_input": {"command": "rm -rf build"}, "reason": null})");
}

TEST_F(OrchestratorTest, RunClaudeFindsTheCliOnTheSearchPath) {
  const fs::path dir = project();
  fs::create_directories(root() / "bin");
  fs::create_symlink(FAKE_CLAUDE_PATH, root() / "bin" / "claude");
  {
    // The first folder on this path is never created, so the search has to pass over it and go on
    // to the next.
    orvik::testing::ScopedEnvironment path(
        "PATH", (root() / "empty").string() + ":" + (root() / "bin").string());
    const TurnOutcome outcome = run_turn(run_claude({dir, std::nullopt, PROMPT, true, {"Read"}}));
    EXPECT_EQ(outcome.events, (Events{TokenDelta{"Hello"}, TurnComplete{"success"}}));
    const auto argv = received_argv(dir);
    // The child is started by the full path that was found, with the symbolic link left
    // unresolved. Index 8 below is the value that follows --allowedTools.
    EXPECT_EQ(argv[0], (root() / "bin" / "claude").string());
    EXPECT_EQ(argv[8], "Read");
  }
  orvik::testing::ScopedEnvironment path("PATH", (root() / "empty").string());
  // Here the call itself throws and no stream is read, unlike a configured binary that is missing,
  // whose error comes out of the stream.
  EXPECT_EQ(error_message<orvik::core::NotFoundError>([&] {
              run_claude({dir, std::nullopt, PROMPT, true, DEFAULT_ALLOWED_TOOLS});
            }),
            "`claude` not on PATH");
}

}  // namespace
