// Our stand-in for the `claude` CLI. It checks its command line against what
// the orchestrator must pass, records how it was started in
// fake-invocation.json, then plays the steps of fake-scenario.json (both in
// its working folder) as stream-JSON on standard output:
//
//   {"init": true}             system/init line; the id is --resume's, else
//                              "fake-session-1" (or the string given)
//   {"text": "Hi"}             a text delta
//   {"tokens": N}              N text deltas of "tok " (benchmarks)
//   {"timed_tokens": N, "interval_us": U}
//                              N text deltas holding the monotonic clock in ns
//   {"tool_use": {...}}        assistant message: a text block and the tool_use block
//   {"tool_result": {...}}     user message with that tool_result block
//   {"result": "success"}      final result line; {"result_error": "text"} fails;
//                              either copies the step's "total_cost_usd",
//                              "usage", "duration_ms" and "num_turns"
//   {"line": "..."} / {"raw": "..."}   verbatim, with / without a line feed
//   {"bytes": [123, ...]}      these bytes and a line feed (text that is not UTF-8)
//   {"long_line": N}           one JSON line of at least N bytes
//   {"stderr": "text", "repeat": N}
//   {"permission": {"tool_use_id", "tool_name", "input"}}
//                              starts the server of --mcp-config, asks it over
//                              MCP and reports the answer as a tool result
//   {"sleep_ms": N}  {"exit": N}  {"signal": N}
//   {"ignore_sigterm": true}   from here on SIGTERM does nothing (nor to the
//                              permission server started later)
//   {"close_stdout": true}     closes standard output and goes on living
//   {"write": "name", "content": "..."}   writes that file in the working folder
//   {"remove": "name"}         removes it
//   {"wait_for_file": "name"}  waits (up to 60 s) until that file exists in
//                              the working folder, so a test decides when
//                              the turn goes on
//
// Without a scenario: init, "Hello", result success, exit 0.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process_for_tests.h"

using nlohmann::json;

namespace {

struct CommandLine {
  std::string prompt;
  std::string allowed_tools;
  std::string mcp_config;
  std::string resume;
  std::string model;
};

[[noreturn]] void fail(const std::string& message, int code = 2) {
  std::cerr << "fake_claude: " << message << std::endl;
  std::exit(code);
}

CommandLine parse_command_line(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine line;
  bool stream_json = false, verbose = false, partial = false, accept_edits = false,
       prompt_tool = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) fail(arg + " needs a value");
      return args[++i];
    };
    if (arg == "-p")
      line.prompt = value();
    else if (arg == "--output-format")
      stream_json = value() == "stream-json";
    else if (arg == "--verbose")
      verbose = true;
    else if (arg == "--include-partial-messages")
      partial = true;
    else if (arg == "--allowedTools")
      line.allowed_tools = value();
    else if (arg == "--permission-mode")
      accept_edits = value() == "acceptEdits";
    else if (arg == "--permission-prompt-tool")
      prompt_tool = value() == "mcp__orvik__request_permission";
    else if (arg == "--mcp-config")
      line.mcp_config = value();
    else if (arg == "--resume")
      line.resume = value();
    else if (arg == "--model")
      line.model = value();
    else
      fail("unknown option " + arg);
  }
  if (args.empty() || args[0] != "-p") fail("-p must come first");
  // The real CLI needs --verbose for stream-json in print mode.
  if (!stream_json || !verbose || !partial)
    fail("stream-json output needs --verbose and partial messages");
  if (!accept_edits || !prompt_tool || line.mcp_config.empty() || line.allowed_tools.empty()) {
    fail("permission flags missing");
  }
  return line;
}

void write_stdout(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (written <= 0) std::exit(141);
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void emit(const json& line) {
  write_stdout(line.dump() + "\n");
}

json text_delta(const std::string& session, const std::string& text) {
  return {{"type", "stream_event"},
          {"event",
           {{"type", "content_block_delta"},
            {"index", 0},
            {"delta", {{"type", "text_delta"}, {"text", text}}}}},
          {"session_id", session},
          {"parent_tool_use_id", nullptr},
          {"uuid", "5f0c1f1e-6a7b-4c1d-9e2f-0a1b2c3d4e5f"}};
}

json assistant_tool_use(const std::string& session, const json& tool_use) {
  json block = {{"type", "tool_use"},
                {"id", tool_use.value("id", "toolu_1")},
                {"name", tool_use.value("name", "Bash")},
                {"input", tool_use.value("input", json::object())}};
  return {{"type", "assistant"},
          {"message",
           {{"role", "assistant"},
            {"content", json::array({{{"type", "text"}, {"text", "Let me check."}}, block})}}},
          {"session_id", session}};
}

json user_tool_result(const std::string& session, const json& result) {
  json block = {{"type", "tool_result"},
                {"tool_use_id", result.value("tool_use_id", "toolu_1")},
                {"content", result.value("content", json(""))}};
  if (result.contains("is_error")) block["is_error"] = result["is_error"];
  return {{"type", "user"},
          {"message", {{"role", "user"}, {"content", json::array({block})}}},
          {"session_id", session}};
}

json read_json_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

bool stdin_is_null_device() {
  struct stat in {
  }, null{};
  return ::fstat(STDIN_FILENO, &in) == 0 && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
}

// Descriptors above the standard three that the orchestrator let us inherit.
json inherited_descriptors() {
  json found = json::array();
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return found;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd > 2 && fd != own) found.push_back(fd);
  }
  ::closedir(dir);
  return found;
}

// Every "NAME=value" the agent was started with, so that tests can check
// what it holds (and what every command it runs would inherit).
json environment_entries() {
  json entries = json::array();
  for (char** entry = environ; *entry != nullptr; ++entry) entries.push_back(*entry);
  return entries;
}

void record_invocation(int argc, char** argv) {
  char cwd[4096];
  json record = {
      {"argv", std::vector<std::string>(argv, argv + argc)},
      {"cwd", ::getcwd(cwd, sizeof cwd) ? cwd : ""},
      {"pid", static_cast<long>(::getpid())},
      {"stdin_is_null", stdin_is_null_device()},
      {"inherited_fds", inherited_descriptors()},
      {"relay",
       std::getenv("WORKFLOW_OPERATOR_API_URL") ? std::getenv("WORKFLOW_OPERATOR_API_URL") : ""},
      {"run_token",
       std::getenv("WORKFLOW_OPERATOR_RUN") ? std::getenv("WORKFLOW_OPERATOR_RUN") : ""},
      {"environment", environment_entries()}};
  std::ofstream("fake-invocation.json")
      << record.dump(2, ' ', false, json::error_handler_t::replace);
}

json call_server(orvik::testing::ChildProcess& server, int id, const std::string& method,
                 const json& params) {
  server.write_line(
      json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
  for (;;) {
    const auto line = server.read_line(std::chrono::seconds(60));
    if (!line) fail("permission server did not answer " + method, 3);
    const json answer = json::parse(*line);
    if (answer.value("id", json()) == id) return answer;
  }
}

// What the real CLI does before a tool outside --allowedTools: ask the
// permission server named in the MCP configuration.
std::string ask_permission(const CommandLine& line, const json& request) {
  const json config = read_json_file(line.mcp_config);
  if (config.is_null()) fail("cannot read " + line.mcp_config, 3);
  const json server_entry = config["mcpServers"]["orvik"];
  std::vector<std::string> command{server_entry["command"].get<std::string>()};
  for (const auto& arg : server_entry["args"]) command.push_back(arg.get<std::string>());

  orvik::testing::ChildProcess server(command);
  call_server(server, 1, "initialize",
              {{"protocolVersion", "2025-06-18"},
               {"capabilities", json::object()},
               {"clientInfo", {{"name", "fake_claude"}, {"version", "0"}}}});
  server.write_line(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump());
  const json tools = call_server(server, 2, "tools/list", json::object());
  if (tools["result"]["tools"].size() != 1 ||
      tools["result"]["tools"][0]["name"] != "request_permission") {
    fail("permission server lists no request_permission tool", 3);
  }
  const json answer = call_server(server, 3, "tools/call",
                                  {{"name", "request_permission"},
                                   {"arguments",
                                    {{"tool_use_id", request.value("tool_use_id", "toolu_1")},
                                     {"tool_name", request.value("tool_name", "Bash")},
                                     {"input", request.value("input", json::object())}}}});
  server.close_input();
  if (server.wait() != 0) fail("permission server did not exit cleanly", 3);
  if (!answer.contains("result")) fail("permission call failed: " + answer.dump(), 3);
  return answer["result"]["content"][0]["text"].get<std::string>();
}

// The cost members a scenario's result step gives its result line.
json with_cost(json line, const json& step) {
  for (const char* name : {"total_cost_usd", "usage", "duration_ms", "num_turns"}) {
    if (step.contains(name)) line[name] = step[name];
  }
  return line;
}

long long monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << "2.0.0 (Claude Code)" << std::endl;
    return 0;
  }
  const CommandLine line = parse_command_line(argc, argv);
  record_invocation(argc, argv);

  json steps = read_json_file("fake-scenario.json");
  if (steps.is_null()) {
    steps = json::array({{{"init", true}}, {{"text", "Hello"}}, {{"result", "success"}}});
  }
  std::string session = line.resume.empty() ? "fake-session-1" : line.resume;

  for (const json& step : steps) {
    if (step.contains("init")) {
      if (step["init"].is_string() && line.resume.empty())
        session = step["init"].get<std::string>();
      emit({{"type", "system"},
            {"subtype", "init"},
            {"session_id", session},
            {"tools", {"Read", "Write", "Edit"}},
            {"model", line.model.empty() ? "default" : line.model}});
    } else if (step.contains("text")) {
      emit(text_delta(session, step["text"].get<std::string>()));
    } else if (step.contains("tokens")) {
      const std::string token_line = text_delta(session, "tok ").dump() + "\n";
      for (int i = 0, n = step["tokens"].get<int>(); i < n; ++i) write_stdout(token_line);
    } else if (step.contains("timed_tokens")) {
      const auto interval = std::chrono::microseconds(step.value("interval_us", 500));
      for (int i = 0, n = step["timed_tokens"].get<int>(); i < n; ++i) {
        emit(text_delta(session, std::to_string(monotonic_ns())));
        std::this_thread::sleep_for(interval);
      }
    } else if (step.contains("tool_use")) {
      emit(assistant_tool_use(session, step["tool_use"]));
    } else if (step.contains("tool_result")) {
      emit(user_tool_result(session, step["tool_result"]));
    } else if (step.contains("result")) {
      emit(with_cost({{"type", "result"},
                      {"subtype", step["result"]},
                      {"is_error", false},
                      {"session_id", session}},
                     step));
    } else if (step.contains("result_error")) {
      emit(with_cost({{"type", "result"},
                      {"subtype", "error_during_execution"},
                      {"is_error", true},
                      {"error", step["result_error"]},
                      {"session_id", session}},
                     step));
    } else if (step.contains("line")) {
      write_stdout(step["line"].get<std::string>() + "\n");
    } else if (step.contains("bytes")) {
      std::string bytes;
      for (const auto& byte : step["bytes"]) bytes += static_cast<char>(byte.get<int>());
      write_stdout(bytes + "\n");
    } else if (step.contains("raw")) {
      write_stdout(step["raw"].get<std::string>());
    } else if (step.contains("long_line")) {
      const std::string padding(step["long_line"].get<std::size_t>(), 'x');
      write_stdout(R"({"type":"stream_event","pad":")" + padding + "\"}\n");
    } else if (step.contains("stderr")) {
      const std::string text = step["stderr"].get<std::string>();
      for (int i = 0, n = step.value("repeat", 1); i < n; ++i) std::cerr << text;
      std::cerr.flush();
    } else if (step.contains("permission")) {
      const json& request = step["permission"];
      const std::string reply = ask_permission(line, request);
      const std::string id = request.value("tool_use_id", "toolu_1");
      emit(assistant_tool_use(session, {{"id", id},
                                        {"name", request.value("tool_name", "Bash")},
                                        {"input", request.value("input", json::object())}}));
      const bool denied = json::parse(reply).value("behavior", "") == "deny";
      emit(user_tool_result(session,
                            {{"tool_use_id", id}, {"content", reply}, {"is_error", denied}}));
    } else if (step.contains("close_stdout")) {
      std::cout.flush();
      ::close(STDOUT_FILENO);
    } else if (step.contains("sleep_ms")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
    } else if (step.contains("write")) {
      std::ofstream(step["write"].get<std::string>(), std::ios::binary)
          << step.value("content", "");
    } else if (step.contains("remove")) {
      std::remove(step["remove"].get<std::string>().c_str());
    } else if (step.contains("wait_for_file")) {
      const std::string name = step["wait_for_file"].get<std::string>();
      for (int waited = 0; ::access(name.c_str(), F_OK) != 0; ++waited) {
        if (waited == 6000) fail("gave up waiting for " + name, 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (step.contains("ignore_sigterm")) {
      std::signal(SIGTERM, SIG_IGN);
    } else if (step.contains("exit")) {
      return step["exit"].get<int>();
    } else if (step.contains("signal")) {
      std::signal(step["signal"].get<int>(), SIG_DFL);
      std::raise(step["signal"].get<int>());
    } else {
      fail("unknown scenario step " + step.dump());
    }
  }
  return 0;
}
