#pragma once
// Reading JSON that comes from outside the process — request bodies, the
// agent's output lines, relay answers, MCP messages, configuration files —
// with bounds that hold while parsing, before any value is built: a nesting
// limit (copying, comparing and destroying a value recurse once per level)
// and numbers that a double can hold.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace orvik::core {

// Far deeper than anything the system reads or writes (a few levels; an
// agent's tool input adds a handful), far shallower than the stack's end.
inline constexpr std::size_t kJsonNestingLimit = 100;

struct JsonFault {
  enum class Kind { malformed, too_deep, number_out_of_range };
  Kind kind;
  // Bytes from the start of the text to where reading stopped.
  std::size_t offset = 0;
  // "nesting deeper than 100 levels", "number out of range: '1e999'", or the
  // parser's own words for malformed text.
  std::string message;
};

struct JsonReading {
  Json value;  // discarded when `fault` is set
  std::optional<JsonFault> fault;
};

// Parses one JSON text as Json::parse does (the whole text, no comments),
// refusing containers nested deeper than `nesting_limit` and numbers beyond
// a double. Never throws for bad input.
JsonReading read_json(std::string_view text, std::size_t nesting_limit = kJsonNestingLimit);

// The value, or a discarded value (is_discarded()) for anything read_json
// refuses: the bounded form of Json::parse(text, nullptr, false).
Json read_json_or_discarded(std::string_view text);

// The byte offset of the first bracket that opens a container deeper than
// `nesting_limit`, strings skipped; none when the text stays within it.
std::optional<std::size_t> find_json_nesting_beyond(std::string_view text, std::size_t nesting_limit);

}  // namespace orvik::core
