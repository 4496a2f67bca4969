#pragma once
// A fast reader for the block-style YAML that front matter is made of: the
// layout emit_yaml_mapping writes and what people type by hand. It gives up
// (std::nullopt) on anything it does not fully understand, so that the
// general parser can take over and every document reads the same either way.
#include <optional>
#include <string_view>

#include "core/yaml_value.h"

namespace orvik::core {

// Block mappings and sequences nested by indentation (including a sequence
// at its key's column and compact "- key: v" / "- - v" items), single-line
// plain, single- and double-quoted scalars, "[]" and "{}", empty values,
// comments, blank lines and CRLF line ends. Anything else (tabs, anchors,
// tags, block or multi-line scalars, flow content, complex keys, document
// markers, directives, duplicate keys, very deep or large documents) and any
// invalid input gives std::nullopt; never throws for bad input.
std::optional<Value> parse_yaml_block_subset(std::string_view text);

}  // namespace orvik::core
