/*
 * Builds the CLI's arguments and its MCP configuration, and turns the JSON objects it prints into
 * typed events. Each output object can be offered to extract_session_id, parse_event and
 * parse_usage independently, and each returns nullopt for objects it has no use for. The small
 * lookup helpers treat a missing member and one of an unexpected kind alike, so unfamiliar shapes
 * lead to nullopt or default values instead of exceptions. No state is kept between calls.
 */
#include "agent/cli_protocol.h"

#include <cstdint>

#include "agent/permission_mcp.h"
#include "core/errors.h"

namespace orvik::agent {

namespace fs = std::filesystem;
using core::Json;

// The CLI names an MCP tool "mcp__<server key in mcp.json>__<tool>".
static_assert(PERMISSION_TOOL_NAME.substr(0, 5) == "mcp__" &&
              PERMISSION_TOOL_NAME.substr(5, PERMISSION_SERVER_KEY.size()) == PERMISSION_SERVER_KEY &&
              PERMISSION_TOOL_NAME.substr(5 + PERMISSION_SERVER_KEY.size(), 2) == "__" &&
              PERMISSION_TOOL_NAME.substr(7 + PERMISSION_SERVER_KEY.size()) == TOOL_NAME);

std::string_view event_kind(const StreamEvent& event) {
  // Works for any alternative that has a static `kind`; a new event type without one does not
  // compile.
  return std::visit([](const auto& alternative) { return alternative.kind; }, event);
}

bool is_terminal(const StreamEvent& event) {
  // A UsageReport does not end a turn, although it comes from the same result line as the terminal
  // event.
  return std::holds_alternative<TurnComplete>(event) || std::holds_alternative<TurnFailed>(event);
}

// --- Command line and output mapping ------------------------------------------

std::vector<std::string> build_command(const fs::path& executable, const std::string& prompt,
                                       const std::optional<std::string>& session_id,
                                       const std::vector<std::string>& allowed_tools,
                                       const fs::path& mcp_config_path,
                                       const std::optional<std::string>& model) {
  // Joined into one argument, such as "Read,Write,Edit". An empty list still passes the flag, with
  // an empty value.
  std::string tools;
  for (const auto& tool : allowed_tools) {
    if (!tools.empty()) tools += ',';
    tools += tool;
  }
  // The executable comes first, as argv[0], and each value is an element of its own, so spaces or
  // quotes in the prompt need no escaping.
  std::vector<std::string> command{executable.string(),
                                   "-p",
                                   prompt,
                                   "--output-format",
                                   "stream-json",
                                   "--verbose",
                                   "--include-partial-messages",
                                   "--allowedTools",
                                   tools,
                                   "--permission-mode",
                                   "acceptEdits",
                                   "--permission-prompt-tool",
                                   std::string(PERMISSION_TOOL_NAME),
                                   "--mcp-config",
                                   mcp_config_path.string()};
  // Never --session-id: the CLI names the session on the first turn and
  // refuses --session-id together with --resume.
  if (session_id) command.insert(command.end(), {"--resume", *session_id});
  // Without a model the flag is left out altogether and the choice is the CLI's.
  if (model) command.insert(command.end(), {"--model", *model});
  return command;
}

namespace {

// Members of the wrong kind count as absent, so that newer CLI shapes pass.
const Json* find_member(const Json& object, std::string_view name) {
  // The returned pointer refers into `object` and is valid only while that object lives unchanged.
  // Null means absent; a member that holds JSON null gives a non-null pointer.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

const Json* find_object(const Json& object, std::string_view name) {
  const Json* value = find_member(object, name);
  return value != nullptr && value->is_object() ? value : nullptr;
}

bool has_type(const Json& object, std::string_view type) {
  const Json* value = find_member(object, "type");
  // The kind is tested first because get_ref throws for anything but a string. It compares without
  // copying the text.
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == type;
}

// Strings as they are, null as nothing, anything else as its JSON text.
std::string text_of(const Json* value) {
  // Absent and null both give "", a string gives its content without quotes, and the number 5
  // gives "5".
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  return core::dump_json_line(*value);
}

// A tool result's content is a string or a list of content blocks; of the
// blocks only the text ones say anything readable.
std::string tool_result_text(const Json* content) {
  if (content == nullptr || !content->is_array()) return text_of(content);
  std::string text;
  // A flag rather than a test for empty text, so an empty first block still gets its separator:
  // blocks "" and "b" give "\nb", and "a", an image, "b" give "a\nb".
  bool first = true;
  for (const auto& block : *content) {
    if (!has_type(block, "text")) continue;
    if (!first) text += '\n';
    first = false;
    text += text_of(find_member(block, "text"));
  }
  return text;
}

// Truth as the CLI's JSON means it: false, null, 0, "" and empty containers are false.
bool is_truthy(const Json* value) {
  if (value == nullptr) return false;
  // Each number kind is read as its own type, so a large unsigned value or a fraction such as 0.5
  // is not narrowed before the comparison with zero.
  switch (value->type()) {
    case Json::value_t::boolean:
      return value->get<bool>();
    case Json::value_t::number_integer:
      return value->get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value->get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value->get<double>() != 0.0;
    case Json::value_t::string:
    case Json::value_t::array:
    case Json::value_t::object:
      // Only emptiness counts, so the string "false" is true.
      return !value->empty();
    default:
      return false;
  }
}

// The first object block of the message's content with the given type.
const Json* find_message_block(const Json& line, std::string_view type) {
  const Json* message = find_object(line, "message");
  if (message == nullptr) return nullptr;
  const Json* content = find_member(*message, "content");
  if (content == nullptr || !content->is_array()) return nullptr;
  for (const auto& block : *content) {
    // Later blocks of the same type are not looked at, so a line yields at most one event.
    if (block.is_object() && has_type(block, type)) return &block;
  }
  return nullptr;
}

std::optional<StreamEvent> parse_stream_event(const Json& line) {
  const Json* event = find_object(line, "event");
  // Text arrives as event.type "content_block_delta" holding a delta of type "text_delta". Both
  // levels have to match, so other partial events and other kinds of delta give nothing.
  if (event == nullptr || !has_type(*event, "content_block_delta")) return std::nullopt;
  const Json* delta = find_object(*event, "delta");
  if (delta == nullptr || !has_type(*delta, "text_delta")) return std::nullopt;
  return TokenDelta{text_of(find_member(*delta, "text"))};
}

std::optional<StreamEvent> parse_tool_use(const Json& line) {
  const Json* block = find_message_block(line, "tool_use");
  if (block == nullptr) return std::nullopt;
  const Json* input = find_object(*block, "input");
  // An input that is missing or not an object becomes {}, so tool_input is always an object for
  // the receiver.
  return ToolUse{text_of(find_member(*block, "name")), input ? *input : Json::object()};
}

std::optional<StreamEvent> parse_tool_result(const Json& line) {
  const Json* block = find_message_block(line, "tool_result");
  if (block == nullptr) return std::nullopt;
  // The block carries the id of the call it answers. A missing is_error counts as success, because
  // absent is not truthy.
  return ToolResult{text_of(find_member(*block, "tool_use_id")),
                    !is_truthy(find_member(*block, "is_error")),
                    tool_result_text(find_member(*block, "content"))};
}

std::optional<StreamEvent> parse_result(const Json& line) {
  if (is_truthy(find_member(line, "is_error"))) {
    // The line holds no process exit status, so exit_code is 0 here and the line's error text
    // travels in stderr_tail. A failure is thus recognised by the event type, not by a nonzero
    // code.
    return TurnFailed{0, text_of(find_member(line, "error"))};
  }
  return TurnComplete{text_of(find_member(line, "subtype"))};
}

}  // namespace

std::optional<std::string> extract_session_id(const Json& object) {
  if (!has_type(object, "system")) return std::nullopt;
  const Json* subtype = find_member(object, "subtype");
  if (subtype == nullptr || !subtype->is_string() ||
      subtype->get_ref<const std::string&>() != "init") {
    return std::nullopt;
  }
  // An id of another kind is taken as its JSON text; a missing, null or empty one counts as no id,
  // so callers never receive "".
  std::string id = text_of(find_member(object, "session_id"));
  if (id.empty()) return std::nullopt;
  return id;
}

// The line types exclude one another, so the order of the tests does not matter. Costs on a result
// line are not reported here; parse_usage reads them from the same object.
std::optional<StreamEvent> parse_event(const Json& object) {
  if (has_type(object, "stream_event")) return parse_stream_event(object);
  if (has_type(object, "assistant")) return parse_tool_use(object);
  if (has_type(object, "user")) return parse_tool_result(object);
  if (has_type(object, "result")) return parse_result(object);
  return std::nullopt;
}

namespace {

// Counts and costs are never negative; anything else counts as absent.
Json number_or_null(const Json* value) {
  if (value == nullptr || !value->is_number()) return nullptr;
  // In this JSON library is_number_integer is also true for unsigned values. They are excluded
  // before the signed read, where one above the int64 range could turn up negative.
  if (value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() < 0)
    return nullptr;
  // Written as a negated >= so that NaN, which fails every comparison, is refused along with
  // negative values.
  if (value->is_number_float() && !(value->get<double>() >= 0.0)) return nullptr;
  return *value;
}

}  // namespace

std::optional<UsageReport> parse_usage(const Json& object) {
  if (!has_type(object, "result")) return std::nullopt;
  const Json* cost = find_member(object, "total_cost_usd");
  const Json* usage = find_object(object, "usage");
  // Any numeric cost is enough to make a report, even one number_or_null then refuses: a cost of
  // -1 without usage gives a report whose cost is null. An empty usage object is enough as well.
  if ((cost == nullptr || !cost->is_number()) && usage == nullptr) return std::nullopt;
  // A named object, since `tokens` is a reference and needs something that lives until the report
  // is built.
  const Json none = Json::object();
  const Json& tokens = usage != nullptr ? *usage : none;
  return UsageReport{number_or_null(cost),
                     number_or_null(find_member(tokens, "input_tokens")),
                     number_or_null(find_member(tokens, "output_tokens")),
                     number_or_null(find_member(tokens, "cache_read_input_tokens")),
                     number_or_null(find_member(tokens, "cache_creation_input_tokens")),
                     number_or_null(find_member(object, "duration_ms")),
                     number_or_null(find_member(object, "num_turns"))};
}

Json render_mcp_config(const std::vector<std::string>& permission_mcp_command) {
  // Checked first, because both front() and begin() + 1 below need at least one element.
  if (permission_mcp_command.empty()) {
    throw core::InvalidInputError("permission_mcp_command must not be empty");
  }
  // Created as an array explicitly, so a command without arguments still writes "args": [] and not
  // null.
  Json args = Json::array();
  for (auto it = permission_mcp_command.begin() + 1; it != permission_mcp_command.end(); ++it) {
    args.push_back(*it);
  }
  // The first element is the program and the rest its arguments: {"srv", "--port", "1"} gives
  // command "srv" and args ["--port", "1"].
  Json server{{"command", permission_mcp_command.front()}, {"args", std::move(args)}};
  Json servers = Json::object();
  // This key has to be the middle part of PERMISSION_TOOL_NAME, or the tool named on the command
  // line would not be found on this server; the static_assert above ties the two together.
  servers[std::string(PERMISSION_SERVER_KEY)] = std::move(server);
  return Json{{"mcpServers", std::move(servers)}};
}

}  // namespace orvik::agent
