/*
 * Asks a relay over plain HTTP whether a tool call may go ahead and turns the outcome into the
 * agent CLI's JSON reply. handle_permission builds the request, post_relay_sync runs the exchange
 * coroutine on an io_context local to the calling thread, and decision_to_response maps the
 * answer. Failures of an exchange surface as RelayError, which handle_permission turns into a
 * denial. RelayExchanges is shared between threads so that one can stop the others' waits; a
 * context must be entered before it runs and left before it is destroyed.
 */
#include "agent/permission_relay.h"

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

#include <cstdlib>

#include "core/json_parse.h"
#include "core/errors.h"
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
  // Tests the member, since the parameter has already been moved from. The match is exact: "Allow"
  // throws.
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
  // Denial is the fallback, so an unknown word denies too: "later" gives "Denied by translator
  // (later)".
  return PermissionResponse("deny", std::nullopt,
                            "Denied by translator (" + std::string(decision) + ")");
}

std::string relay_endpoint(std::string_view relay_address) {
  while (!relay_address.empty() && relay_address.back() == '/') relay_address.remove_suffix(1);
  // An address ending in ":8080//" becomes ":8080/api/permissions/prompt", with one slash at the
  // join.
  return std::string(relay_address) + std::string(RELAY_PATH);
}

// The flag test and the insertion share one lock, so a context is either refused here or seen by
// abandon_all; none can slip between the two.
bool RelayExchanges::enter(asio::io_context& context) {
  std::lock_guard lock(mutex_);
  if (abandoned_) return false;
  active_.insert(&context);
  return true;
}

// Takes the lock that abandon_all holds while stopping, so the caller cannot destroy its context
// in the middle of a stop() call.
void RelayExchanges::leave(asio::io_context& context) {
  std::lock_guard lock(mutex_);
  active_.erase(&context);
}

// The flag is never reset. Contexts stay in the set, because each worker removes its own through
// leave.
void RelayExchanges::abandon_all() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  for (auto* context : active_) context->stop();
}

// --- Relay exchange --------------------------------------------------------------

namespace {

std::shared_ptr<spdlog::logger> logger() {
  return core::get_logger("permission_mcp");
}

struct RelayTarget {
  std::string host;
  std::string port;
  std::string host_header;
  std::string target;
};

// Splits the URL into what the resolver needs and what the request carries. Host relay, port 8080,
// path /p and query q=1 give host_header "relay:8080" and target "/p?q=1". Path and query stay
// percent-encoded for the request line. Other schemes, https included, are refused because
// exchange speaks plain TCP.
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

// Takes its arguments by value so that the coroutine frame owns them across suspensions. Network
// errors leave it as exceptions and reach the completion handler in post_relay_sync.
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
  if (const char* run = std::getenv(std::string(RUN_TOKEN_ENV_VAR).c_str()); run != nullptr && *run != '\0') {
    request.set(RUN_TOKEN_HEADER, run);
  }
  request.keep_alive(false);
  request.body() = std::move(body);
  // Derives Content-Length from the body, so it must come after the body is set.
  request.prepare_payload();
  co_await http::async_write(stream, request, asio::use_awaitable);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // An answer over 1 MiB fails the read, which ends as a denial.
  parser.body_limit(1024 * 1024);
  co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
  co_return parser.release();
}

std::string deny_without_message() {
  return core::dump_json_line(PermissionResponse("deny").to_json());
}

}  // namespace

Json post_relay_sync(const std::string& url, const Json& body, std::chrono::milliseconds timeout,
                     RelayExchanges* exchanges) {
  const RelayTarget target = parse_relay_url(url);
  // Declared before the context, so that both outlive it and the completion handler that refers to
  // them.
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
  // The coroutine does not start until run(), so a refusal here sends nothing. If abandon_all
  // strikes between enter and run(), the context stays stopped and run() returns at once.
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
  // With neither a failure nor a response, run() was cut short by stop(). An answer that arrived
  // before the stop is still used.
  if (!response) throw RelayError("relay exchange abandoned");
  // Redirects are not followed: a 302 is an error like a 500.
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

std::string handle_permission(const PermissionRequest& request, RelayExchanges* exchanges) {
  const char* address = std::getenv(std::string(RELAY_ENV_VAR).c_str());
  if (address == nullptr || *address == '\0') {
    logger()->warn("{} is not set; denying {} ({})", RELAY_ENV_VAR, request.tool_name,
                   request.tool_use_id);
    return deny_without_message();
  }
  // The CLI's tool_use_id stays here: the relay shows the tool and its input.
  const Json body{{"tool", request.tool_name}, {"tool_input", request.tool_input}, {"reason", nullptr}};
  // Stands when the answer has no "decision" member, so the reply is then a denial with the
  // message "Denied by translator (deny)".
  std::string decision = "deny";
  try {
    const Json answer = post_relay_sync(relay_endpoint(address), body, RELAY_TIMEOUT, exchanges);
    const auto found = answer.find("decision");
    if (found != answer.end()) {
      // A decision that is not a string is kept as its JSON text, so true becomes "true" and
      // denies.
      decision = found->is_string() ? found->get<std::string>() : core::dump_json_line(*found);
    }
  } catch (const std::exception& error) {
    logger()->warn("denying {} ({}): {}", request.tool_name, request.tool_use_id, error.what());
    return deny_without_message();
  }
  logger()->info("translator decided {} for {} ({})", decision, request.tool_name,
                 request.tool_use_id);
  return core::dump_json_line(decision_to_response(decision).to_json());
}

}  // namespace orvik::agent
