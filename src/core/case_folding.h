#pragma once
// Lower case for every script, one code point for one code point, from the C
// library's UTF-8 tables ("Ä" → "ä"); ASCII rules stand in on a system
// without such a locale. Text lowered this way keeps its count of code
// points, so a position found in it is the same position in the original.
#include <string>
#include <string_view>

namespace orvik::core {

char32_t to_lower(char32_t cp);

// `text` lowered, appended to `out`; a byte that does not begin a valid UTF-8
// sequence is copied as it is (and still counts as one code point).
void append_lower_case(std::string& out, std::string_view text);

}  // namespace orvik::core
