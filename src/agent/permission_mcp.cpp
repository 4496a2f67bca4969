#include "agent/permission_mcp.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/json_parse.h"
#include "core/logging.h"
#include "core/quoting.h"

namespace orvik::agent {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using core::Json;

PermissionResponse::PermissionResponse(std::string behavior, std::optional<Json> updated_input,
                                       std::optional<std::string> message)
    : behavior_(std::move(behavior)),
      updated_input_(std::move(updated_input)),
      message_(std::move(message)) {
  if (behavior_ != "allow" && behavior_ != "deny") {
    throw core::InvalidInputError("behavior must be 'allow' or 'deny', got " +
                                  core::quote_value(behavior_));
  }
}

Json PermissionResponse::to_json() const {
  Json reply{{"behavior", behavior_}};
  if (updated_input_) reply["updatedInput"] = *updated_input_;
  if (message_) reply["message"] = *message_;
  return reply;
}

PermissionResponse decision_to_response(std::string_view decision) {
  // An allowance for the session is not remembered: every call asks anew.
  if (decision == "allow-once" || decision == "allow-session") return PermissionResponse("allow");
  return PermissionResponse("deny", std::nullopt,
                            "Denied by translator (" + std::string(decision) + ")");
}

std::string relay_endpoint(std::string_view relay_address) {
  while (!relay_address.empty() && relay_address.back() == '/') relay_address.remove_suffix(1);
  return std::string(relay_address) + std::string(RELAY_PATH);
}

// --- Relay exchange --------------------------------------------------------------

namespace {

std::shared_ptr<spdlog::logger> logger() {
  return core::get_logger("permission_mcp");
}

// Relay exchanges still waiting when the server's client goes away; their
// private loops are stopped so that the worker threads can be joined.
class RelayExchanges {
 public:
  bool enter(asio::io_context& context) {
    std::lock_guard lock(mutex_);
    if (abandoned_) return false;
    active_.insert(&context);
    return true;
  }
  void leave(asio::io_context& context) {
    std::lock_guard lock(mutex_);
    active_.erase(&context);
  }
  void abandon_all() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    for (auto* context : active_) context->stop();
  }

 private:
  std::mutex mutex_;
  bool abandoned_ = false;
  std::set<asio::io_context*> active_;
};

struct RelayTarget {
  std::string host;
  std::string port;
  std::string host_header;
  std::string target;
};

RelayTarget parse_relay_url(const std::string& url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme_id() != boost::urls::scheme::http || !parsed->has_authority()) {
    throw RelayError("relay address is not an http:// URL: " + core::quote_value(url));
  }
  RelayTarget target;
  target.host = parsed->host_address();
  target.port = parsed->has_port() ? std::string(parsed->port()) : "80";
  target.host_header = std::string(parsed->encoded_host_and_port());
  target.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) target.target += "?" + std::string(parsed->encoded_query());
  return target;
}

asio::awaitable<http::response<http::string_body>> exchange(RelayTarget target, std::string body,
                                                            std::chrono::milliseconds timeout) {
  const auto executor = co_await asio::this_coro::executor;
  beast::tcp_stream stream(executor);
  // One deadline for the whole exchange: the relay answers only once the
  // translator has decided.
  stream.expires_after(timeout);
  asio::ip::tcp::resolver resolver(executor);
  const auto endpoints =
      co_await resolver.async_resolve(target.host, target.port, asio::use_awaitable);
  co_await stream.async_connect(endpoints, asio::use_awaitable);

  http::request<http::string_body> request{http::verb::post, target.target, 11};
  request.set(http::field::host, target.host_header);
  request.set(http::field::content_type, "application/json");
  request.keep_alive(false);
  request.body() = std::move(body);
  request.prepare_payload();
  co_await http::async_write(stream, request, asio::use_awaitable);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1024 * 1024);
  co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
  co_return parser.release();
}

Json post_relay(const std::string& url, const Json& body, std::chrono::milliseconds timeout,
                RelayExchanges* exchanges) {
  const RelayTarget target = parse_relay_url(url);
  std::optional<http::response<http::string_body>> response;
  std::exception_ptr failure;
  asio::io_context context{1};
  asio::co_spawn(context, exchange(target, core::dump_json_line(body), timeout),
                 [&](std::exception_ptr error, http::response<http::string_body> answer) {
                   if (error)
                     failure = error;
                   else
                     response = std::move(answer);
                 });
  if (exchanges != nullptr && !exchanges->enter(context))
    throw RelayError("relay exchange abandoned");
  context.run();
  if (exchanges != nullptr) exchanges->leave(context);

  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
      // Its what() carries Boost's source location, which helps no one reading the log.
      throw RelayError("relay " + url + " failed: " + error.code().message());
    } catch (const std::exception& error) {
      throw RelayError("relay " + url + " failed: " + error.what());
    }
  }
  if (!response) throw RelayError("relay exchange abandoned");
  if (response->result_int() < 200 || response->result_int() > 299) {
    throw RelayError("relay answered status " + std::to_string(response->result_int()));
  }
  Json answer = core::read_json_or_discarded(response->body());
  if (answer.is_discarded()) throw RelayError("relay answered with a body that is not JSON");
  if (!answer.is_object()) {
    throw RelayError("Relay returned non-object body: " +
                     core::quote_value(core::dump_json_line(answer)));
  }
  return answer;
}

std::string deny_without_message() {
  return core::dump_json_line(PermissionResponse("deny").to_json());
}

std::string permission_reply(const std::string& tool_use_id, const std::string& tool_name,
                             const Json& tool_input, RelayExchanges* exchanges) {
  const char* address = std::getenv(std::string(RELAY_ENV_VAR).c_str());
  if (address == nullptr || *address == '\0') {
    logger()->warn("{} is not set; denying {} ({})", RELAY_ENV_VAR, tool_name, tool_use_id);
    return deny_without_message();
  }
  // The CLI's tool_use_id stays here: the relay shows the tool and its input.
  const Json body{{"tool", tool_name}, {"tool_input", tool_input}, {"reason", nullptr}};
  std::string decision = "deny";
  try {
    const Json answer = post_relay(relay_endpoint(address), body, RELAY_TIMEOUT, exchanges);
    const auto found = answer.find("decision");
    if (found != answer.end()) {
      decision = found->is_string() ? found->get<std::string>() : core::dump_json_line(*found);
    }
  } catch (const std::exception& error) {
    logger()->warn("denying {} ({}): {}", tool_name, tool_use_id, error.what());
    return deny_without_message();
  }
  logger()->info("translator decided {} for {} ({})", decision, tool_name, tool_use_id);
  return core::dump_json_line(decision_to_response(decision).to_json());
}

}  // namespace

Json post_relay_sync(const std::string& url, const Json& body, std::chrono::milliseconds timeout) {
  return post_relay(url, body, timeout, nullptr);
}

std::string handle_permission(const std::string& tool_use_id, const std::string& tool_name,
                              const Json& tool_input) {
  return permission_reply(tool_use_id, tool_name, tool_input, nullptr);
}

// --- MCP over standard input and output -------------------------------------------

namespace {

constexpr std::string_view LATEST_PROTOCOL_VERSION = "2025-06-18";
constexpr std::string_view SUPPORTED_PROTOCOL_VERSIONS[] = {"2025-06-18", "2025-03-26",
                                                            "2024-11-05"};

constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;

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
      if (size <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(size));
      std::size_t begin = 0;
      for (std::size_t newline; (newline = pending.find('\n', begin)) != std::string::npos;
           begin = newline + 1) {
        handle_line(std::string_view(pending).substr(begin, newline - begin));
      }
      pending.erase(0, begin);
    }
    if (!pending.empty()) handle_line(pending);
    // The client has gone: answers still waiting for the translator reach nobody.
    exchanges_.abandon_all();
    for (auto& worker : workers_) worker.join();
    return 0;
  }

 private:
  void handle_line(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    const Json message = core::read_json_or_discarded(line);
    if (message.is_discarded()) return write_error(nullptr, PARSE_ERROR, "Parse error");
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
    const bool is_our_tool = params.is_object() && name != params.end() && name->is_string() &&
                             name->get_ref<const std::string&>() == TOOL_NAME;
    if (!is_our_tool) {
      return write_error(id, INVALID_PARAMS, "Unknown tool");
    }
    const auto arguments = params.find("arguments");
    std::string problem;
    auto request = read_call_arguments(arguments != params.end() ? *arguments : Json(), problem);
    if (!request)
      return write_error(id, INVALID_PARAMS,
                         "Invalid arguments for request_permission: " + problem);
    workers_.emplace_back([this, id, request = std::move(*request)] {
      const std::string reply =
          permission_reply(request.tool_use_id, request.tool_name, request.tool_input, &exchanges_);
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
    std::lock_guard lock(output_mutex_);
    std::string_view rest = text;
    while (!rest.empty() && !output_closed_) {
      const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        output_closed_ = true;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  RelayExchanges exchanges_;
  std::vector<std::thread> workers_;
  std::mutex output_mutex_;
  bool output_closed_ = false;
};

}  // namespace

int run_permission_mcp_server() {
  // A client that closes our output must not kill us mid-write.
  std::signal(SIGPIPE, SIG_IGN);
  logger()->info("permission server started");
  McpServer server;
  return server.run();
}

}  // namespace orvik::agent
