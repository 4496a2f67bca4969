#pragma once
// The permission server's way to the translator: each tool call is POSTed to
// the running operator's relay, which holds the request until the translator
// has decided; the decision becomes the reply the agent CLI expects. Whatever
// goes wrong on the way is a denial. The operator serves RELAY_PATH and sets
// RELAY_ENV_VAR for its children, so both sides take the names from here.
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace boost::asio {
class io_context;
}

namespace orvik::agent {

inline constexpr std::string_view RELAY_ENV_VAR = "WORKFLOW_OPERATOR_API_URL";
inline constexpr std::string_view RELAY_PATH = "/api/permissions/prompt";
// Where the operator may be given a fixed launch token. No child's
// environment holds it (WITHHELD_ENVIRONMENT), the agent's least of all: a
// command the agent runs could answer its own permission prompts with it.
inline constexpr std::string_view TOKEN_ENV_VAR = "WORKFLOW_OPERATOR_API_TOKEN";
// The operator names each agent turn with a token in this variable; the
// permission server sends it back with every relay request in this header,
// and the relay takes it as the credential for asking that run's prompts,
// and for nothing else, while the run lasts.
inline constexpr std::string_view RUN_TOKEN_ENV_VAR = "WORKFLOW_OPERATOR_RUN";
inline constexpr std::string_view RUN_TOKEN_HEADER = "X-Orvik-Run";
// The translator has up to ten minutes to answer.
inline constexpr std::chrono::seconds RELAY_TIMEOUT{600};

struct PermissionRequest {
  std::string tool_use_id;
  std::string tool_name;
  core::Json tool_input = core::Json::object();
};

// What the CLI is told to do with the tool call.
class PermissionResponse {
 public:
  // Throws core::InvalidInputError unless behavior is "allow" or "deny".
  explicit PermissionResponse(std::string behavior,
                              std::optional<core::Json> updated_input = std::nullopt,
                              std::optional<std::string> message = std::nullopt);

  // {"behavior": ..., "updatedInput": ... when set, "message": ... when set}
  core::Json to_json() const;

 private:
  std::string behavior_;
  std::optional<core::Json> updated_input_;
  std::optional<std::string> message_;
};

// "allow-once" and "allow-session" allow (nothing is remembered); anything
// else denies with "Denied by translator (<decision>)".
PermissionResponse decision_to_response(std::string_view decision);

// The relay address without trailing slashes, followed by RELAY_PATH.
std::string relay_endpoint(std::string_view relay_address);

// A relay exchange that failed: unreachable, timed out, an error status, or
// an answer that is not a JSON object.
class RelayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The exchanges in flight on worker threads, each on a private loop. Once
// abandoned (the server's client has gone), those still waiting stop with a
// RelayError and new ones are refused, so that the workers can be joined.
class RelayExchanges {
 public:
  // False once abandoned.
  bool enter(boost::asio::io_context& context);
  void leave(boost::asio::io_context& context);
  void abandon_all();

 private:
  std::mutex mutex_;
  bool abandoned_ = false;
  std::set<boost::asio::io_context*> active_;
};

// POSTs `body` as JSON to the http:// URL and returns the answer's object,
// with RUN_TOKEN_HEADER when RUN_TOKEN_ENV_VAR holds a token.
// Blocks for up to `timeout` (the whole exchange); throws RelayError.
core::Json post_relay_sync(const std::string& url, const core::Json& body,
                           std::chrono::milliseconds timeout = RELAY_TIMEOUT,
                           RelayExchanges* exchanges = nullptr);

// The reply text for one tool call: the JSON of a PermissionResponse. Asks the
// relay named by RELAY_ENV_VAR; blocks until it answers.
std::string handle_permission(const PermissionRequest& request,
                              RelayExchanges* exchanges = nullptr);

}  // namespace orvik::agent
