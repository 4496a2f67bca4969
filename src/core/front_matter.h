#pragma once
// Markdown documents that begin with a YAML mapping between two "---" lines.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/yaml_value.h"

namespace orvik::core {

struct FrontMatterDocument {
  Mapping meta;
  std::string body;
};

// Splits and parses a document. No leading block gives an empty mapping and
// the whole text as body; an empty block gives an empty mapping. Bad YAML or a
// block that is not a mapping throws InvalidInputError. The body after a
// block loses its leading line breaks and trailing white space.
FrontMatterDocument parse_front_matter(std::string_view text);

// Reads a file as UTF-8 and parses it; InvalidInputError carries the
// decoder's or parser's message.
FrontMatterDocument read_front_matter_file(const std::filesystem::path& path);

// "---", the mapping in block style, "---", then an empty line and the body
// without its trailing line breaks when there is one, and a final line feed.
std::string dump_front_matter(const Mapping& meta, std::string_view body);

// Sets `changes` (existing keys keep their place, new ones go last) and drops
// `removals`, keeping the body and every other key; the file is replaced
// atomically. A file without a block gets one, with its text as body.
void rewrite_front_matter(const std::filesystem::path& path, const Mapping& changes,
                          const std::vector<std::string>& removals = {});

}  // namespace orvik::core
