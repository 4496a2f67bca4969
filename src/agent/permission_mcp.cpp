/*
 * Answers newline-delimited JSON-RPC requests on standard input, with one reading thread that
 * splits the bytes into lines and replies at once to everything except a valid permission call.
 * Such a call gets a worker thread, which blocks in the relay and then writes its own result, so
 * replies can leave in a different order from the requests and are matched by id. Workers and
 * reader share the output, kept whole per message by a mutex, and the set of relay exchanges. When
 * input ends, the exchanges are abandoned first and the workers joined after, which keeps shutdown
 * from waiting on a translator's answer.
 */
#include "agent/permission_mcp.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/permission_relay.h"
#include "core/json_parse.h"
#include "core/json_text.h"
#include "core/logging.h"

namespace orvik::agent {

using core::Json;

namespace {

constexpr std::string_view LATEST_PROTOCOL_VERSION = "2025-06-18";
// A client asking for "2024-11-05" gets that back; an unlisted version or a missing one gets
// LATEST_PROTOCOL_VERSION, which must therefore stay in this list.
constexpr std::string_view SUPPORTED_PROTOCOL_VERSIONS[] = {"2025-06-18", "2025-03-26",
                                                            "2024-11-05"};

constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;

// The property names, their types and the required list must agree with what read_call_arguments
// checks, since clients build their calls from this schema.
Json tool_description() {
  const Json string_type{{"type", "string"}};
  return Json{{"name", TOOL_NAME},
              {"description",
               "Ask the translator whether the agent may use a tool outside its allowed list."},
              {"inputSchema",
               {{"type", "object"},
                {"properties",
                 {{"tool_use_id", string_type},
                  {"tool_name", string_type},
                  {"input", {{"type", "object"}}}}},
                {"required", Json::array({"tool_use_id", "tool_name", "input"})}}}};
}

// The version the client asked for when we speak it, else our latest.
std::string negotiate_protocol_version(const Json& params) {
  const auto requested = params.is_object() ? params.find("protocolVersion") : params.end();
  if (params.is_object() && requested != params.end() && requested->is_string()) {
    const auto& version = requested->get_ref<const std::string&>();
    for (auto supported : SUPPORTED_PROTOCOL_VERSIONS) {
      if (version == supported) return version;
    }
  }
  return std::string(LATEST_PROTOCOL_VERSION);
}

// The three arguments of request_permission; nullopt with `problem` set when they are malformed.
std::optional<PermissionRequest> read_call_arguments(const Json& arguments, std::string& problem) {
  if (!arguments.is_object()) {
    problem = "arguments must be an object";
    return std::nullopt;
  }
  PermissionRequest request;
  for (const char* name : {"tool_use_id", "tool_name"}) {
    const auto found = arguments.find(name);
    if (found == arguments.end() || !found->is_string()) {
      problem = std::string("'") + name + "' must be a string";
      return std::nullopt;
    }
  }
  const auto input = arguments.find("input");
  if (input == arguments.end() || !input->is_object()) {
    problem = "'input' must be an object";
    return std::nullopt;
  }
  // The loop above has shown both members to be strings, so neither at() nor get() can throw here.
  request.tool_use_id = arguments.at("tool_use_id").get<std::string>();
  request.tool_name = arguments.at("tool_name").get<std::string>();
  request.tool_input = *input;
  return request;
}

// Requests are read on the calling thread; each tool call waits for the
// translator on a thread of its own, so several can be pending at once.
class McpServer {
 public:
  int run() {
    std::string pending;
    char chunk[64 * 1024];
    for (;;) {
      const ssize_t size = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (size < 0 && errno == EINTR) continue;
      // End of input and a read error other than EINTR both end the loop and lead to the same
      // orderly shutdown.
      if (size <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(size));
      std::size_t begin = 0;
      // One read may hold several lines or part of one: with "A\nB\nC" pending, A and B are
      // handled, four bytes are erased and C waits for the next read.
      for (std::size_t newline; (newline = pending.find('\n', begin)) != std::string::npos;
           begin = newline + 1) {
        handle_line(std::string_view(pending).substr(begin, newline - begin));
      }
      pending.erase(0, begin);
    }
    // A last line without its newline is still handled, and before the exchanges are abandoned.
    if (!pending.empty()) handle_line(pending);
    // The client has gone: answers still waiting for the translator reach nobody.
    exchanges_.abandon_all();
    // Workers use this object, and destroying a std::thread that is still joinable terminates the
    // process, so all are joined before run returns.
    for (auto& worker : workers_) worker.join();
    return 0;
  }

 private:
  void handle_line(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    const Json message = core::read_json_or_discarded(line);
    // The id could not be read from a broken line, so the reply carries a null id.
    if (message.is_discarded()) return write_error(nullptr, PARSE_ERROR, "Parse error");
    // A JSON array lands here too, so a batch gets one error as a whole.
    if (!message.is_object()) return write_error(nullptr, INVALID_REQUEST, "Invalid Request");
    const auto id = message.find("id");
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string()) {
      // Answers to requests we never send need no reply.
      const bool is_response = message.contains("result") || message.contains("error");
      if (!is_response)
        write_error(id != message.end() ? *id : Json(), INVALID_REQUEST, "Invalid Request");
      return;
    }
    // Notifications (initialized, cancelled, ...) need no reply and change nothing here.
    if (id == message.end()) return;
    const auto params = message.find("params");
    handle_request(*id, method->get<std::string>(),
                   params != message.end() ? *params : Json::object());
  }

  void handle_request(const Json& id, const std::string& method, const Json& params) {
    if (method == "initialize") {
      return write_result(id, Json{{"protocolVersion", negotiate_protocol_version(params)},
                                   {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                   {"serverInfo", {{"name", SERVER_NAME}, {"version", "1.0.0"}}}});
    }
    if (method == "ping") return write_result(id, Json::object());
    if (method == "tools/list")
      return write_result(id, Json{{"tools", Json::array({tool_description()})}});
    if (method == "tools/call") return start_call(id, params);
    write_error(id, METHOD_NOT_FOUND, "Method not found: " + method);
  }

  void start_call(const Json& id, const Json& params) {
    const auto name = params.is_object() ? params.find("name") : params.end();
    // The order of these tests matters: get_ref throws on a value that is not a string.
    const bool is_our_tool = params.is_object() && name != params.end() && name->is_string() &&
                             name->get_ref<const std::string&>() == TOOL_NAME;
    if (!is_our_tool) {
      return write_error(id, INVALID_PARAMS, "Unknown tool");
    }
    // Here params is known to be an object; missing arguments are passed on as null, which
    // read_call_arguments rejects.
    const auto arguments = params.find("arguments");
    std::string problem;
    auto request = read_call_arguments(arguments != params.end() ? *arguments : Json(), problem);
    if (!request)
      return write_error(id, INVALID_PARAMS,
                         "Invalid arguments for request_permission: " + problem);
    // The id and request are captured by value because the parsed message they come from is gone
    // once handle_line returns, while the worker may still be waiting.
    workers_.emplace_back([this, id, request = std::move(*request)] {
      const std::string reply = handle_permission(request, &exchanges_);
      // A denial is also a successful call: the decision is inside the text, so isError stays
      // false.
      write_result(id, Json{{"content", Json::array({Json{{"type", "text"}, {"text", reply}}})},
                            {"isError", false}});
    });
  }

  void write_result(const Json& id, Json result) {
    write_message(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
  }

  void write_error(const Json& id, int code, std::string message) {
    write_message(Json{{"jsonrpc", "2.0"},
                       {"id", id},
                       {"error", {{"code", code}, {"message", std::move(message)}}}});
  }

  void write_message(const Json& message) {
    const std::string text = core::dump_json_line(message) + "\n";
    // Held over the whole loop, so that a message written in several parts is not mixed with
    // another thread's.
    std::lock_guard lock(output_mutex_);
    std::string_view rest = text;
    // A write may take only part: if 60 of 100 bytes go out, the remaining 40 are tried next.
    while (!rest.empty() && !output_closed_) {
      const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        // Later messages are then dropped without a write, while reading goes on until input ends.
        output_closed_ = true;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  RelayExchanges exchanges_;
  // Touched by the reading thread alone, so it needs no lock.
  std::vector<std::thread> workers_;
  std::mutex output_mutex_;
  // Guarded by output_mutex_.
  bool output_closed_ = false;
};

}  // namespace

int run_permission_mcp_server() {
  // A client that closes our output must not kill us mid-write.
  std::signal(SIGPIPE, SIG_IGN);
  core::get_logger("permission_mcp")->info("permission server started");
  McpServer server;
  return server.run();
}

}  // namespace orvik::agent
