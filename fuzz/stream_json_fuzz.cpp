// The agent's stream-JSON lines as the orchestrator reads them: every line
// reads as an object, as something that is no event, or as nothing, and the
// events it gives have their kind.
#include "agent/cli_protocol.h"
#include "core/json_parse.h"
#include "fuzz_support.h"

using namespace orvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    const core::Json object = core::read_json_or_discarded(text.substr(begin, end - begin));
    begin = end + 1;
    if (object.is_discarded() || !object.is_object()) continue;
    (void)agent::extract_session_id(object);
    if (const auto event = agent::parse_event(object)) {
      fuzz::check(!agent::event_kind(*event).empty(), "an event without a kind");
      (void)agent::is_terminal(*event);
    }
  }
  return 0;
}
