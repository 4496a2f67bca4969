#pragma once
// The two JSON text forms the system writes: one line with ", " and ": "
// separators, or two-space indentation; both escape every non-ASCII character.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orvik::core {

using Json = nlohmann::ordered_json;

// A text that may be absent: the text, or null.
inline Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

std::string dump_json_line(const Json& value);
std::string dump_json_indented(const Json& value);

// Shortest round-trip form: "1.0", "0.1", "1e+16", "1.5e-05", "NaN", "Infinity".
std::string format_float(double value);

// A JSON string literal with quotes, non-ASCII as \uXXXX (surrogate pairs
// above the basic plane); invalid UTF-8 bytes become \ufffd.
void append_json_string(std::string& out, std::string_view text);

}  // namespace orvik::core
