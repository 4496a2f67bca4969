#pragma once
// The agent's stream-JSON output read one line at a time, only as far as the
// relay needs. Almost every line of a turn is a `stream_event`; those are
// checked and read in one pass over the text, without building a JSON value.
// Every other line (and any line this pass is not sure about) is read whole,
// so what a line stands for never depends on which way it was read.
#include <optional>
#include <string>
#include <string_view>

#include "agent/cli_protocol.h"

namespace orvik::agent {

// What one output line says: the session it names, the event it stands for,
// and, beside a terminal event, the cost of the turn. All empty for banners,
// blank lines, broken JSON and shapes that carry nothing.
struct OutputLine {
  std::optional<std::string> session_id;
  std::optional<StreamEvent> event;
  std::optional<UsageReport> usage;
};

OutputLine read_output_line(std::string_view line);

// The one-pass reading of a `stream_event` line. `token` holds the text of a
// text delta; `nothing` is a well-formed stream event that carries no event;
// `undecided` leaves the line to the whole reading (other line types, broken
// or unusual text).
struct StreamLineScan {
  enum class Verdict { token, nothing, undecided };
  Verdict verdict = Verdict::undecided;
  std::string text;
};

StreamLineScan scan_stream_line(std::string_view line);

}  // namespace orvik::agent
