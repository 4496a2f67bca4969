#include "operator/run_event_text.h"

#include <array>

#include "operator/run_control_routes.h"

namespace orvik::operator_app {

using core::Json;

namespace {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

// Bytes a JSON string holds as they are: printable ASCII but the quote and
// the backslash.
constexpr std::array<bool, 256> PLAIN = [] {
  std::array<bool, 256> plain{};
  for (std::size_t c = 0x20; c < 0x7f; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

bool is_plain(char c) { return PLAIN[static_cast<unsigned char>(c)]; }

}  // namespace

void append_json_text(std::string& out, std::string_view text) {
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t stop = at;
    while (stop < text.size() && is_plain(text[stop])) ++stop;
    out.append(text, at, stop - at);
    if (stop == text.size()) break;
    // A stretch of other bytes ends at a plain (ASCII) byte, which never
    // continues a UTF-8 sequence, so the stretch escapes as it would in
    // the whole text.
    at = stop;
    while (stop < text.size() && !is_plain(text[stop])) ++stop;
    const std::size_t quote = out.size();
    core::append_json_string(out, text.substr(at, stop - at));
    out.erase(quote, 1);
    out.pop_back();
    at = stop;
  }
  out += '"';
}

Json turn_failed_event_json(int exit_code, const std::string& stderr_tail) {
  return Json{{"type", "turn_failed"}, {"exit_code", exit_code}, {"stderr_tail", stderr_tail}};
}

Json run_event_json(const agent::StreamEvent& event) {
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

void append_run_event_line(std::string& out, const agent::StreamEvent& event) {
  if (const auto* token = std::get_if<agent::TokenDelta>(&event)) {
    out.append(R"({"type": "token", "text": )");
    append_json_text(out, token->text);
    out += '}';
    return;
  }
  out += core::dump_json_line(run_event_json(event));
}

}  // namespace orvik::operator_app
