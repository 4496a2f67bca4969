#pragma once
// The number shapes of plain YAML scalars, each a whole-text match, scanned
// by hand: they are tried on every plain scalar of every file a request
// reads, where a regular expression would cost more than the rest of the
// parse.
#include <string_view>

namespace orvik::core {

// YAML 1.1 integers: decimal, 0b binary, 0 octal, 0x hex, with "_" separators.
bool is_yaml11_int(std::string_view text);
// YAML 1.1 floats: "1.", "1.5e+3", ".5", "-.inf", ".nan" (an exponent needs
// its sign).
bool is_yaml11_float(std::string_view text);
// Sexagesimal numbers (1:30, -190:20:30.15) that YAML 1.1 reads as numbers;
// kept as text on reading, quoted on writing.
bool is_sexagesimal(std::string_view text);
// Anything a YAML 1.2 core-schema loader would read as a number.
bool is_core_schema_number(std::string_view text);

}  // namespace orvik::core
