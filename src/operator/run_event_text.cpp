/*
 * Turns agent events into JSON values and into single lines of text. A line is either written
 * directly, for tokens, or dumped from the JSON value, and the two ways must stay in step.
 */
#include "operator/run_event_text.h"

namespace orvik::operator_app {

using core::Json;

namespace {

// Joins several lambdas into one callable whose overloads std::visit picks from by event type.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang 14).
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace

Json usage_event_json(const agent::UsageReport& usage) {
  Json event = Json::object();
  event["type"] = "usage";
  event["total_cost_usd"] = usage.total_cost_usd;
  event["input_tokens"] = usage.input_tokens;
  event["output_tokens"] = usage.output_tokens;
  event["cache_read_input_tokens"] = usage.cache_read_input_tokens;
  event["cache_creation_input_tokens"] = usage.cache_creation_input_tokens;
  event["duration_ms"] = usage.duration_ms;
  event["num_turns"] = usage.num_turns;
  return event;
}

// Takes plain values, so a failure can be described without a TurnFailed event at hand.
Json turn_failed_event_json(int exit_code, const std::string& stderr_tail) {
  return Json{{"type", "turn_failed"}, {"exit_code", exit_code}, {"stderr_tail", stderr_tail}};
}

Json run_event_json(const agent::StreamEvent& event) {
  // There is no catch-all visitor: an event type added to the variant without a matching lambda
  // fails to compile here.
  return std::visit(
      Overloaded{
          [](const agent::TokenDelta& token) {
            return Json{{"type", "token"}, {"text", token.text}};
          },
          [](const agent::ToolUse& use) {
            return Json{{"type", "tool_use"}, {"tool", use.tool}, {"tool_input", use.tool_input}};
          },
          [](const agent::ToolResult& result) {
            return Json{{"type", "tool_result"},
                        {"tool", result.tool},
                        {"ok", result.ok},
                        {"output", result.output}};
          },
          [](const agent::TurnComplete& complete) {
            return Json{{"type", "turn_complete"}, {"stop_reason", complete.stop_reason}};
          },
          [](const agent::TurnFailed& failed) {
            return turn_failed_event_json(failed.exit_code, failed.stderr_tail);
          },
          [](const agent::UsageReport& usage) { return usage_event_json(usage); },
      },
      event);
}

// Appends to `out` and keeps what it already holds. The literal's spacing and member order are
// part of the format: text hi gives {"type": "token", "text": "hi"}, the same as the dumped form.
// A change to the token object in run_event_json has to be made here too.
void append_run_event_line(std::string& out, const agent::StreamEvent& event) {
  if (const auto* token = std::get_if<agent::TokenDelta>(&event)) {
    out.append(R"({"type": "token", "text": )");
    core::append_json_string(out, token->text);
    out += '}';
    return;
  }
  out += core::dump_json_line(run_event_json(event));
}

}  // namespace orvik::operator_app
