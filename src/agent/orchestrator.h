#pragma once
// The agent CLI runner: one non-interactive `claude` turn per stage run or chat
// reply, started in the project folder, continuing the project's conversation
// through the session id kept in `.claude/session.txt`, its stream-JSON output
// turned into typed events (cli_protocol.h) as the lines arrive.
//
//   ProjectOrchestrator orchestrator(project_dir, config);
//   EventStream events = orchestrator.run_stage(prompt);
//   while (auto event = co_await events.next()) forward(*event);
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/cli_protocol.h"
#include "project/project_files.h"

namespace orvik::agent {

inline constexpr std::string_view CLAUDE_SUBDIR = project::AGENT_SUBDIR;
inline constexpr std::string_view SESSION_FILENAME = "session.txt";
inline constexpr std::string_view MCP_CONFIG_FILENAME = "mcp.json";
inline constexpr std::size_t STDERR_TAIL_BYTES = 4096;
// Stream-JSON lines carrying whole tool results can be large; beyond this a
// turn ends with an error rather than growing without bound.
inline constexpr std::size_t MAX_LINE_BYTES = 32 * 1024 * 1024;
// The end of the agent's output ends its turn: the agent has this long to
// exit, then it and everything it started are killed.
inline constexpr std::chrono::milliseconds AGENT_EXIT_GRACE{5000};
// A stopped turn's agent has this long to end on SIGTERM before it and
// everything it started are killed.
inline constexpr std::chrono::milliseconds AGENT_STOP_GRACE{3000};
// The stop reason of a turn ended by TurnControl::stop.
inline constexpr std::string_view CANCELLED_STOP_REASON = "cancelled";

struct OrchestratorConfig {
  std::filesystem::path claude_binary;
  // The program that starts the permission server, then its arguments.
  std::vector<std::string> permission_mcp_command;
  std::optional<std::string> model;
  std::chrono::milliseconds exit_grace = AGENT_EXIT_GRACE;
  // "NAME=value" entries for the agent child alone (the launch token).
  std::vector<std::string> environment;
  std::chrono::milliseconds stop_grace = AGENT_STOP_GRACE;
};

// The failure text of a turn whose agent was killed after its output ended.
std::string lingering_agent_message(std::chrono::milliseconds grace);

// The events of one turn, pulled by the caller on one io_context. The turn
// starts on the first pull; the project's lock is held from then until the
// sequence ends. Destroying a stream before its end kills the child and frees
// the lock.
class EventStream {
 public:
  EventStream(EventStream&&) noexcept;
  EventStream& operator=(EventStream&&) noexcept;
  ~EventStream();

  // The next event, or nullopt once the turn has ended. Throws the error that
  // ended the turn: a child that could not start (before any event), output
  // that could not be read or a session.txt that could not be written (after
  // the exit-status event, if there was no terminal event before).
  boost::asio::awaitable<std::optional<StreamEvent>> next();

  struct Turn;

 private:
  friend class ProjectOrchestrator;
  explicit EventStream(std::unique_ptr<Turn> turn);
  std::unique_ptr<Turn> turn_;
};

// A turn's handle for whoever started it: what the agent gets in its
// environment beside the inherited one, and a way to end it early. Shared by
// the caller and the turn; used on the turn's io_context thread only.
class TurnControl {
 public:
  explicit TurnControl(std::vector<std::string> extra_environment = {})
      : extra_environment_(std::move(extra_environment)) {}

  // "NAME=value" entries.
  const std::vector<std::string>& extra_environment() const { return extra_environment_; }

  // Ends the turn with TurnComplete{CANCELLED_STOP_REASON}: a turn still
  // waiting for the project never starts its agent; a running agent's process
  // group gets SIGTERM at once and SIGKILL after the stop grace, and what it
  // writes meanwhile is dropped. A turn that has already delivered its
  // terminal event ends as it was.
  void stop();
  bool stop_requested() const { return stop_requested_; }

 private:
  friend struct EventStream::Turn;
  std::vector<std::string> extra_environment_;
  bool stop_requested_ = false;
  std::function<void()> on_stop_;  // set while the turn's agent runs
};

// One per project: serialises the project's turns and remembers its session id.
class ProjectOrchestrator {
 public:
  // Reads `.claude/session.txt` once when it is a regular file. A relative
  // project folder is made absolute, since the child runs inside it.
  ProjectOrchestrator(std::filesystem::path project_dir, OrchestratorConfig config);
  ~ProjectOrchestrator();
  ProjectOrchestrator(ProjectOrchestrator&&) noexcept;
  ProjectOrchestrator& operator=(ProjectOrchestrator&&) noexcept;

  bool is_first_turn() const { return !session_id().has_value(); }
  std::optional<std::string> session_id() const;

  // The stream keeps what it needs of the orchestrator alive, so the
  // orchestrator may be dropped while a turn runs.
  EventStream run_stage(std::string prompt,
                        std::vector<std::string> allowed_tools = DEFAULT_ALLOWED_TOOLS,
                        std::shared_ptr<TurnControl> control = nullptr);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// --- One-off use -----------------------------------------------------------------

struct ClaudeInvocation {
  std::filesystem::path project_dir;
  std::optional<std::string> session_id;
  std::string rendered_prompt;
  bool is_first_turn = true;
  std::vector<std::string> allowed_tools = DEFAULT_ALLOWED_TOOLS;
};

// This executable followed by PERMISSION_MCP_FLAG.
std::vector<std::string> own_permission_mcp_command();

// A turn of `claude` found on PATH (core::NotFoundError "`claude` not on PATH"
// otherwise), with this executable's permission server and no model. Uses the
// invocation's project folder, prompt and tools; the session comes from the
// project's session.txt.
EventStream run_claude(const ClaudeInvocation& invocation);

}  // namespace orvik::agent
