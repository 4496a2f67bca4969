#pragma once
// The JSON form of an agent event as a run streams it and keeps it in the
// stage's history, and its one-line text. Token events, nearly all of a
// run's, are written straight from their text; the rest go through the JSON
// value. Both give the bytes of core::dump_json_line(run_event_json(event)).
#include <string>

#include "agent/cli_protocol.h"
#include "core/json_text.h"

namespace orvik::operator_app {

// {"type": "usage", "total_cost_usd", "input_tokens", "output_tokens",
// "cache_read_input_tokens", "cache_creation_input_tokens", "duration_ms",
// "num_turns"}
core::Json usage_event_json(const agent::UsageReport& usage);

// {"type": "turn_failed", "exit_code", "stderr_tail"}
core::Json turn_failed_event_json(int exit_code, const std::string& stderr_tail);

core::Json run_event_json(const agent::StreamEvent& event);

void append_run_event_line(std::string& out, const agent::StreamEvent& event);

}  // namespace orvik::operator_app
