/*
 * Splits a document into its YAML block and body, and puts the two together again. Parsing walks
 * line by line from the opening fence to the next one, hands the text between them to the YAML
 * parser and trims the rest. Rewriting a file chains the steps: read, parse, change the mapping,
 * dump, replace atomically. An error while reading or parsing is thrown before anything is
 * written.
 */
#include "core/front_matter.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/yaml_text.h"

namespace orvik::core {

namespace {

// The line at `pos` (without its line break) and the position after it.
std::string_view line_at(std::string_view text, std::size_t pos, std::size_t& next) {
  const std::size_t end = text.find('\n', pos);
  next = end == std::string_view::npos ? text.size() : end + 1;
  std::string_view line = text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos);
  // Dropping the '\r' lets files with CRLF line ends match the same fence.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_fence(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line == "---";
}

// Only line breaks are cut at the front, so the indent of the first text line survives: "\n\n  a
// \n" becomes "  a".
std::string trim_body(std::string_view body) {
  std::size_t start = 0;
  while (start < body.size() && (body[start] == '\n' || body[start] == '\r')) ++start;
  std::size_t end = body.size();
  while (end > start && (body[end - 1] == '\n' || body[end - 1] == '\r' || body[end - 1] == ' ' ||
                         body[end - 1] == '\t')) {
    --end;
  }
  return std::string(body.substr(start, end - start));
}

}  // namespace

FrontMatterDocument parse_front_matter(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // byte-order mark
  std::size_t pos = 0;
  // Without an opening fence the body is the text untrimmed, apart from a byte-order mark. On a
  // match, `pos` already stands at the second line.
  if (!is_fence(line_at(text, 0, pos))) return {Mapping{}, std::string(text)};

  const std::size_t yaml_start = pos;
  while (pos < text.size()) {
    std::size_t next = 0;
    const std::string_view line = line_at(text, pos, next);
    if (is_fence(line)) {
      // The slice stops where the closing line begins. For "---\na: 1\n---\nhi" it runs from 4 to
      // 9 and holds "a: 1\n", and `next` is 13, where "hi" starts.
      const Value meta = parse_yaml(text.substr(yaml_start, pos - yaml_start));
      if (meta.is_null()) return {Mapping{}, trim_body(text.substr(next))};
      if (!meta.is_mapping()) throw InvalidInputError("front matter is not a mapping");
      return {meta.as_mapping(), trim_body(text.substr(next))};
    }
    pos = next;
  }
  // An opening line without a closing one is a horizontal rule, not a block.
  return {Mapping{}, std::string(text)};
}

FrontMatterDocument read_front_matter_file(const std::filesystem::path& path) {
  return parse_front_matter(read_text_file(path));
}

std::string dump_front_matter(const Mapping& meta, std::string_view body) {
  std::string out = "---\n";
  out += emit_yaml_mapping(meta);
  out += "---\n";
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  if (!body.empty()) {
    // This empty line does not pile up over repeated rewrites, because parsing trims it from the
    // front of the body.
    out += "\n";
    out += body;
    out += "\n";
  }
  return out;
}

void rewrite_front_matter(const std::filesystem::path& path, const Mapping& changes,
                          const std::vector<std::string>& removals) {
  FrontMatterDocument doc = read_front_matter_file(path);
  for (const auto& [key, value] : changes) doc.meta.set(key, value);
  // Removals come after the changes, so a key named in both ends up gone.
  for (const auto& key : removals) doc.meta.erase(key);
  // Rewrites of one file must come one after another, since this replaces whatever the file holds
  // by now with content based on the earlier read.
  atomic_write_text(path, dump_front_matter(doc.meta, doc.body));
}

}  // namespace orvik::core
