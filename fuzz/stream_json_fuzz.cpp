// The agent's stream-JSON lines as the orchestrator reads them: every line
// reads as an object, as something that is no event, or as nothing, and the
// events it gives have their kind. The one-pass reading of token lines gives
// what the whole reading gives, line for line.
#include "agent/cli_protocol.h"
#include "agent/stream_line.h"
#include "core/json_parse.h"
#include "fuzz_support.h"

using namespace orvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(begin, end - begin);
    begin = end + 1;
    const agent::OutputLine reading = agent::read_output_line(line);
    const core::Json object = core::read_json_or_discarded(line);
    if (object.is_discarded() || !object.is_object()) {
      fuzz::check(!reading.session_id && !reading.event && !reading.usage, "a broken line read as something");
      continue;
    }
    fuzz::check(reading.session_id == agent::extract_session_id(object), "the two readings differ on the session");
    const auto event = agent::parse_event(object);
    fuzz::check(reading.event == event, "the two readings differ on the event");
    if (event) {
      fuzz::check(!agent::event_kind(*event).empty(), "an event without a kind");
      if (agent::is_terminal(*event))
        fuzz::check(reading.usage == agent::parse_usage(object), "the two readings differ on the cost");
    }
  }
  return 0;
}
