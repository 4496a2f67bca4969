/*
 * Asks a separate server process whether a tool may run. ask_permission() reads the command from
 * the MCP configuration, starts it as a ServerChild, goes through the MCP handshake, makes one
 * tool call and turns the reply into a PermissionDecision. Failures on the way are thrown, and the
 * child's destructor then closes the pipes and waits for the process. The child's pid is also kept
 * in a global, so that a signal handler can end it while the call is blocked.
 */
#include "demo_agent/permission_client.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace orvik::demo_agent {

namespace {

using nlohmann::json;

// 0 means no server. There is room for one pid, so only one ServerChild may live at a time; the
// type is one a signal handler may read.
volatile sig_atomic_t running_server = 0;

// The permission server as a child with a pipe each way.
class ServerChild {
 public:
  explicit ServerChild(const std::vector<std::string>& command) {
    int to_child[2], from_child[2];
    // Close-on-exec keeps the original pipe ends out of the server; only the dup2 copies survive.
    // If it held the write end of its own input, it would never see that input end.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      throw std::runtime_error("cannot create pipes for the permission server");
    }
    // Built before the fork and pointing into the command's strings; execvp needs the closing
    // null.
    std::vector<char*> argv;
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start the permission server");
    // A program that cannot be executed ends with 127, which the parent notices only as an end of
    // output in read_line().
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    running_server = static_cast<sig_atomic_t>(pid_);
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }

  ~ServerChild() {
    // Input is closed before the wait: a server that reads until its input ends can then finish,
    // instead of both sides waiting for each other.
    close_input();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // Cleared once the child is reaped, because the system may give its pid to another process.
    running_server = 0;
  }

  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  void send(const json& message) {
    // dump() escapes line breaks inside strings, so the newline added here is the only one and
    // ends the message.
    const std::string line = message.dump() + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t written = ::write(input_, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) throw std::runtime_error("the permission server stopped reading");
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  // The answer to request `id`, skipping notifications and other lines.
  json answer_to(int id) {
    for (;;) {
      const json message = json::parse(read_line(), nullptr, false);
      // Lines that are not JSON come back as discarded instead of throwing, and a notification has
      // no id, so both are passed over.
      if (!message.is_discarded() && message.value("id", json()) == id) return message;
    }
  }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    // -1 marks it closed, so the destructor's second call does nothing.
    input_ = -1;
  }

 private:
  std::string read_line() {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        // One read may bring more than a line: of "a\nb", "a" is returned and "b" waits for the
        // next call.
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw std::runtime_error("the permission server ended without an answer");
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

// Takes the first entry of mcpServers; command "srv" with args ["--x"] gives {"srv", "--x"}. A
// missing file and malformed JSON end in the same error.
std::vector<std::string> server_command(const std::filesystem::path& mcp_config) {
  std::ifstream file(mcp_config);
  const json config = json::parse(file, nullptr, false);
  if (config.is_discarded()) throw std::runtime_error("cannot read " + mcp_config.string());
  const json& servers = config.value("mcpServers", json::object());
  if (servers.empty() || !servers.begin()->contains("command")) {
    throw std::runtime_error(mcp_config.string() + " names no permission server");
  }
  const json& server = *servers.begin();
  std::vector<std::string> command{server["command"].get<std::string>()};
  for (const auto& argument : server.value("args", json::array())) {
    command.push_back(argument.get<std::string>());
  }
  return command;
}

// A request carries an id and gets an answer; the notification in ask_permission() has none, so
// nothing is awaited for it.
json request(int id, const std::string& method, json params) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

}  // namespace

PermissionDecision ask_permission(const std::filesystem::path& mcp_config,
                                  const std::string& tool_use_id, const std::string& tool_name,
                                  const json& input) {
  ServerChild server(server_command(mcp_config));
  server.send(request(1, "initialize",
                      {{"protocolVersion", "2025-06-18"},
                       {"capabilities", json::object()},
                       {"clientInfo", {{"name", "orvik-demo-agent"}, {"version", "1"}}}}));
  // The handshake must be answered before the notification and the tool call may follow.
  server.answer_to(1);
  server.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  server.send(request(
      2, "tools/call",
      {{"name", "request_permission"},
       {"arguments", {{"tool_use_id", tool_use_id}, {"tool_name", tool_name}, {"input", input}}}}));
  const json answer = server.answer_to(2);
  server.close_input();
  // An error reply has no result, so it falls through to an empty array and is thrown with its
  // full text.
  const json& content = answer.value("result", json::object()).value("content", json::array());
  if (content.empty() || !content[0].contains("text")) {
    throw std::runtime_error("the permission server gave no decision: " + answer.dump());
  }
  const json decision = json::parse(content[0]["text"].get<std::string>(), nullptr, false);
  if (decision.is_discarded()) throw std::runtime_error("unreadable permission decision");
  // The decision is JSON inside the text item. Only "allow" permits; another behavior, or none, is
  // a denial.
  return {decision.value("behavior", "") == "allow", decision.value("message", "")};
}

void stop_permission_server_now() {
  const pid_t pid = static_cast<pid_t>(running_server);
  // The test matters: kill() with pid 0 would signal the agent's whole process group.
  if (pid > 0) ::kill(pid, SIGTERM);
}

}  // namespace orvik::demo_agent
