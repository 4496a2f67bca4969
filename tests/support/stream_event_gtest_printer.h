#pragma once
// How GoogleTest shows an agent event in a failed assertion: its kind and
// fields, rather than the bytes of the variant.
#include <ostream>
#include <type_traits>
#include <variant>

#include "agent/cli_protocol.h"

namespace orvik::agent {

inline void PrintTo(const StreamEvent& event, std::ostream* out) {
  std::visit(
      [out](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        *out << e.kind << "{";
        if constexpr (std::is_same_v<E, TokenDelta>) *out << e.text;
        if constexpr (std::is_same_v<E, ToolUse>)
          *out << e.tool << ", " << core::dump_json_line(e.tool_input);
        if constexpr (std::is_same_v<E, ToolResult>)
          *out << e.tool << ", " << e.ok << ", " << e.output;
        if constexpr (std::is_same_v<E, TurnComplete>) *out << e.stop_reason;
        if constexpr (std::is_same_v<E, TurnFailed>) *out << e.exit_code << ", " << e.stderr_tail;
        if constexpr (std::is_same_v<E, UsageReport>)
          *out << e.total_cost_usd << ", " << e.input_tokens << ", " << e.output_tokens << ", "
               << e.cache_read_input_tokens << ", " << e.cache_creation_input_tokens << ", "
               << e.duration_ms << ", " << e.num_turns;
        *out << "}";
      },
      event);
}

}  // namespace orvik::agent
