#pragma once
// A quick read of a few top-level members of a front-matter document, for a
// reader that looks at thousands of documents and needs only some of their
// members (the project listing). It reads only the plain layout our writer
// makes and the simplest hand edits, and declines everything else, so that
// the caller reads the document whole instead: what it gives is what
// parse_front_matter gives for those members, by construction.
#include <optional>
#include <span>
#include <string_view>

#include "core/yaml_value.h"

namespace orvik::core {

// The members of `text`'s front matter whose keys are in `wanted`, in the
// file's order, with the values (and plain spellings) parse_front_matter
// gives them; a wanted key the block lacks is absent. std::nullopt when the
// document is not in the shape this reader understands; it then says nothing
// about the document, which may well be valid. Never throws for bad input.
//
// Understood: "---" on the first line and a closing "---" line; keys at the
// start of their lines made of letters, digits, '_' (and ':', '.', '-' after
// the first character); after "key: " a single-line plain scalar, a single-
// or double-quoted one without escapes, "[]", "{}" or a flow list of simple
// words; after "key:" alone, a block sequence of such scalars (at the key's
// column or two deeper), a block mapping two deeper whose values are such
// scalars or mappings of them, or nothing (null). Not understood, among
// others: comments, blank lines in the block, tabs and control characters,
// carriage returns, a byte-order mark, escapes, multi-line scalars, anchors,
// tags, duplicate keys, null words as keys.
std::optional<Mapping> read_front_matter_fields(std::string_view text,
                                                std::span<const std::string_view> wanted);

}  // namespace orvik::core
