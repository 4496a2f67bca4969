#pragma once
// What the hand-written YAML readers leave to the general parser: the null
// words, and characters whose meaning there depends on where they stand.

#include <string_view>

namespace orvik::core {

// "~", "null", "Null" or "NULL".
bool is_null_word(std::string_view text);

enum class LineEnds { line_feed_only, carriage_return_line_feed_too };

// Tabs, control characters, carriage returns (unless `ends` lets one stand
// before a line feed), C1 controls, byte-order marks, the Unicode line
// separators and bytes that are not UTF-8.
bool has_unusual_characters(std::string_view text, LineEnds ends);

}  // namespace orvik::core
