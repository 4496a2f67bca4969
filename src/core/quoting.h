#pragma once
#include <string>
#include <string_view>

namespace orvik::core {

// Quotes a value for a message: 'acme', "it's", 'a\\b', 'x\n'. Single quotes
// unless the value holds a single quote and no double quote; backslashes and
// control characters appear as backslash escapes.
std::string quote_value(std::string_view value);

}  // namespace orvik::core
