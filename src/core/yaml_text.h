#pragma once
// YAML text to and from the typed value model. Writing is always from our own
// model (block style, keys in order, non-ASCII as is), quoting every text
// that a loader could read back as something else.
#include <string>
#include <string_view>

#include "core/yaml_value.h"

namespace orvik::core {

// Parses one YAML document; throws InvalidInputError with the parser's
// message. An empty document is null. Common front matter takes a fast
// reader; everything else, and every error, goes through yaml-cpp.
Value parse_yaml(std::string_view text);

// The same through yaml-cpp alone, for measuring the fast reader against.
Value parse_yaml_with_yaml_cpp(std::string_view text);

// The mapping in block style, one "key: value" per line, each line ending in
// a line feed; an empty mapping gives "".
std::string emit_yaml_mapping(const Mapping& mapping);

// One scalar as it would stand after "key: ".
std::string emit_yaml_scalar(const Value& value);

}  // namespace orvik::core
