#include "core/yaml_block_parser.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "core/yaml_plain_characters.h"

namespace orvik::core {

namespace {

// Beyond these the general parser takes over; it owns the hard limits and
// their error messages.
constexpr int kMaxDepth = 100;
constexpr std::size_t kMaxNodes = 100'000;
constexpr std::size_t kMaxKeyLength = 1024;

struct Line {
  std::size_t indent = 0;
  std::string_view content;  // after the indentation, trailing spaces removed
};

// A line from some column to its end: a whole line, or what follows "- " or
// "key:".
struct Segment {
  std::string_view text;
  std::size_t column = 0;
};

struct KeyLine {
  std::string key;
  Segment rest;  // after the ':' and its spaces
};

// Whose value is being read: a key's may be a sequence at the key's own
// column; an entry's may be a compact "- key: v" mapping or "- - v" sequence.
enum class Owner { mapping_key, sequence_entry };

bool is_blank_or_comment(std::string_view content) {
  return content.empty() || content[0] == '#';
}

// "- x" or a lone "-"; "-1" and "--" are plain scalars.
bool starts_sequence_entry(std::string_view text) {
  return !text.empty() && text[0] == '-' && (text.size() == 1 || text[1] == ' ');
}

bool is_marker_or_directive(std::string_view line) {
  return line.starts_with("---") || line.starts_with("...") || line.starts_with('%');
}

std::optional<std::vector<Line>> split_lines(std::string_view text) {
  std::vector<Line> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_marker_or_directive(line)) return std::nullopt;
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos) {
      lines.push_back({line.size(), {}});
      continue;
    }
    const std::size_t last = line.find_last_not_of(' ');
    lines.push_back({indent, line.substr(indent, last + 1 - indent)});
  }
  return lines;
}

Segment rest_after(Segment segment, std::size_t offset) {
  std::string_view rest = segment.text.substr(offset);
  const std::size_t spaces = std::min(rest.find_first_not_of(' '), rest.size());
  return {rest.substr(spaces), segment.column + offset + spaces};
}

std::string_view trim_right(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// After a closed scalar only a comment may follow, and it needs a space first.
bool only_comment_follows(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest[0] != ' ') return false;
  return rest[rest.find_first_not_of(' ')] == '#';  // lines carry no trailing spaces
}

// Indicators that start some other construct (flow collections, anchors,
// aliases, tags, block scalars, directives, reserved characters), a complex
// key "?", an empty key ":" and a sequence entry.
bool can_start_plain(std::string_view text) {
  static constexpr std::string_view kIndicators = ",[]{}#&*!|>'\"%@`?:";
  if (text.empty() || kIndicators.find(text[0]) != std::string_view::npos) return false;
  return !starts_sequence_entry(text);
}

enum class PlainStop { end, comment, colon };

// Where a plain scalar on one line ends: at ": " or a final ':' (a key), at
// " #" (a comment) or at the end of the line.
std::pair<std::size_t, PlainStop> scan_plain(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':' && (i + 1 == text.size() || text[i + 1] == ' ')) {
      return {i, PlainStop::colon};
    }
    if (text[i] == '#' && i > 0 && text[i - 1] == ' ') return {i, PlainStop::comment};
  }
  return {text.size(), PlainStop::end};
}

std::optional<std::string> scan_single_quoted(std::string_view text, std::size_t& end) {
  std::string out;
  for (std::size_t i = 1; i < text.size();) {
    const std::size_t quote = text.find('\'', i);
    if (quote == std::string_view::npos) return std::nullopt;  // continues on the next line
    out.append(text.substr(i, quote - i));
    if (quote + 1 < text.size() && text[quote + 1] == '\'') {
      out += '\'';
      i = quote + 2;
      continue;
    }
    end = quote + 1;
    return out;
  }
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escapes decode as the general parser's values hold them; \N and \_ are
// the characters U+0085 and U+00A0 in UTF-8 (yaml-cpp's single bytes for them
// are read the same way after it).
std::optional<std::string> scan_double_quoted(std::string_view text, std::size_t& end) {
  std::string out;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      end = i + 1;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == text.size()) return std::nullopt;  // an escaped line break
    switch (text[i]) {
      case '0': out += '\0'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'e': out += '\x1b'; break;
      case ' ': out += ' '; break;
      case '"': out += '"'; break;
      case '/': out += '/'; break;
      case '\\': out += '\\'; break;
      case 'N': out += "\xc2\x85"; break;
      case '_': out += "\xc2\xa0"; break;
      case 'L': out += "\xe2\x80\xa8"; break;
      case 'P': out += "\xe2\x80\xa9"; break;
      case 'x':
      case 'u':
      case 'U': {
        const std::size_t digits = text[i] == 'x' ? 2 : text[i] == 'u' ? 4 : 8;
        if (i + digits >= text.size()) return std::nullopt;
        std::uint32_t code = 0;
        for (std::size_t k = 1; k <= digits; ++k) {
          const int digit = hex_digit(text[i + k]);
          if (digit < 0) return std::nullopt;
          code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        if ((code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return std::nullopt;
        append_utf8(out, static_cast<char32_t>(code));
        i += digits;
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;  // continues on the next line
}

std::optional<std::string> scan_quoted(std::string_view text, std::size_t& end) {
  return text[0] == '\'' ? scan_single_quoted(text, end) : scan_double_quoted(text, end);
}

// As the general parser reads a plain scalar: its null words become null
// nodes that forget their spelling; other non-text values keep it.
Value plain_scalar_value(std::string_view text) {
  if (is_null_word(text)) return Value();
  Value value = resolve_plain_scalar(text);
  if (value.is_text()) return value;
  return value.with_plain_source(std::string(text));
}

// A scalar that stands alone after "key: " or "- ", up to an optional comment.
std::optional<Value> parse_scalar(std::string_view text) {
  const char first = text[0];
  if (first == '\'' || first == '"') {
    std::size_t end = 0;
    std::optional<std::string> quoted = scan_quoted(text, end);
    if (!quoted || !only_comment_follows(text.substr(end))) return std::nullopt;
    return Value(std::move(*quoted));
  }
  if (first == '[' || first == '{') {
    const char closing = first == '[' ? ']' : '}';
    if (text.size() < 2 || text[1] != closing || !only_comment_follows(text.substr(2))) {
      return std::nullopt;
    }
    return first == '[' ? Value(List{}) : Value(Mapping{});
  }
  if (!can_start_plain(text)) return std::nullopt;
  const auto [end, stop] = scan_plain(text);
  if (stop == PlainStop::colon) return std::nullopt;  // "a: b: c" or "a: b:"
  return plain_scalar_value(trim_right(text.substr(0, end)));
}

// "key:" or "key: value" with a plain or quoted key on one line.
std::optional<KeyLine> parse_key(Segment segment) {
  const std::string_view text = segment.text;
  if (text.empty()) return std::nullopt;
  if (text[0] == '\'' || text[0] == '"') {
    std::size_t end = 0;
    std::optional<std::string> key = scan_quoted(text, end);
    if (!key) return std::nullopt;
    const std::size_t colon = text.find_first_not_of(' ', end);
    if (colon == std::string_view::npos || text[colon] != ':') return std::nullopt;
    if (colon + 1 < text.size() && text[colon + 1] != ' ') return std::nullopt;
    return KeyLine{std::move(*key), rest_after(segment, colon + 1)};
  }
  if (!can_start_plain(text)) return std::nullopt;
  const auto [colon, stop] = scan_plain(text);
  if (stop != PlainStop::colon) return std::nullopt;
  const std::string_view key = trim_right(text.substr(0, colon));
  // "<<" may be read as a merge key; very long keys may hit a key length limit.
  if (key == "<<" || key.size() > kMaxKeyLength) return std::nullopt;
  // A plain null word as a key is a null node, which the converter names "null".
  return KeyLine{is_null_word(key) ? std::string("null") : std::string(key),
                 rest_after(segment, colon + 1)};
}

class BlockParser {
 public:
  explicit BlockParser(std::vector<Line> lines) : lines_(std::move(lines)) {}

  std::optional<Value> parse_document() {
    const Line* first = next_content_line();
    if (first == nullptr) return Value();
    ++next_;
    const Segment segment{first->content, first->indent};
    std::optional<Value> root;
    if (starts_sequence_entry(segment.text)) {
      root = parse_sequence(segment, 1);
    } else if (std::optional<KeyLine> key = parse_key(segment)) {
      root = parse_mapping(segment.column, std::move(*key), 1);
    } else {
      // Any later line, even a comment, might continue a scalar document.
      if (!rest_is_blank()) return std::nullopt;
      root = parse_scalar(segment.text);
    }
    if (!root || next_content_line() != nullptr) return std::nullopt;
    return root;
  }

 private:
  std::optional<Value> parse_mapping(std::size_t column, KeyLine first, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    Mapping mapping;
    KeyLine entry = std::move(first);
    while (true) {
      if (mapping.contains(entry.key)) return std::nullopt;  // yaml-cpp decides which one wins
      std::optional<Value> value = parse_value(entry.rest, column, Owner::mapping_key, depth);
      if (!value || !count_node()) return std::nullopt;
      mapping.set(std::move(entry.key), std::move(*value));

      const Line* line = next_content_line();
      if (line == nullptr || line->indent < column) break;
      if (line->indent > column) return std::nullopt;
      std::optional<KeyLine> key = parse_key({line->content, line->indent});
      if (!key) return std::nullopt;
      ++next_;
      entry = std::move(*key);
    }
    return Value(std::move(mapping));
  }

  std::optional<Value> parse_sequence(Segment first, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    const std::size_t column = first.column;
    List items;
    Segment entry = first;
    while (true) {
      std::optional<Value> item =
          parse_value(rest_after(entry, 1), column, Owner::sequence_entry, depth);
      if (!item || !count_node()) return std::nullopt;
      items.push_back(std::move(*item));

      const Line* line = next_content_line();
      if (line == nullptr || line->indent < column) break;
      if (line->indent > column) return std::nullopt;
      // At the same column only more entries belong to us; a key ends a
      // sequence that sits at its key's column.
      if (!starts_sequence_entry(line->content)) break;
      ++next_;
      entry = {line->content, line->indent};
    }
    return Value(std::move(items));
  }

  // What follows "key:" or "- " on the line (`content`), or else on the
  // lines below, for a key or entry at `column`.
  std::optional<Value> parse_value(Segment content, std::size_t column, Owner owner, int depth) {
    if (is_blank_or_comment(content.text)) return parse_value_below(column, owner, depth);
    if (starts_sequence_entry(content.text)) {
      if (owner == Owner::mapping_key) return std::nullopt;  // "key: - a"
      return parse_sequence(content, depth + 1);
    }
    if (owner == Owner::sequence_entry) {
      if (std::optional<KeyLine> key = parse_key(content)) {
        return parse_mapping(content.column, std::move(*key), depth + 1);
      }
    }
    std::optional<Value> value = parse_scalar(content.text);
    // A deeper comment line could be read as the scalar's continuation.
    if (!value || comment_line_deeper_than(column)) return std::nullopt;
    return value;
  }

  std::optional<Value> parse_value_below(std::size_t column, Owner owner, int depth) {
    const Line* line = next_content_line();
    if (line == nullptr) return Value();
    const bool deeper = line->indent > column;
    const bool sequence_at_key_column = owner == Owner::mapping_key && line->indent == column &&
                                        starts_sequence_entry(line->content);
    if (!deeper && !sequence_at_key_column) return Value();
    ++next_;
    const Segment segment{line->content, line->indent};
    if (starts_sequence_entry(segment.text)) return parse_sequence(segment, depth + 1);
    if (std::optional<KeyLine> key = parse_key(segment)) {
      return parse_mapping(segment.column, std::move(*key), depth + 1);
    }
    return std::nullopt;  // a scalar on its own line may run over several lines
  }

  const Line* next_content_line() {
    while (next_ < lines_.size() && is_blank_or_comment(lines_[next_].content)) ++next_;
    return next_ < lines_.size() ? &lines_[next_] : nullptr;
  }

  bool comment_line_deeper_than(std::size_t column) const {
    for (std::size_t i = next_; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      if (line.content.empty()) continue;
      if (line.content[0] != '#') return false;
      if (line.indent > column) return true;
    }
    return false;
  }

  bool rest_is_blank() const {
    return std::all_of(lines_.begin() + static_cast<std::ptrdiff_t>(next_), lines_.end(),
                       [](const Line& line) { return line.content.empty(); });
  }

  bool count_node() { return ++nodes_ <= kMaxNodes; }

  std::vector<Line> lines_;
  std::size_t next_ = 0;
  std::size_t nodes_ = 0;
};

}  // namespace

std::optional<Value> parse_yaml_block_subset(std::string_view text) {
  // The general parser decides what each unusual character means.
  if (has_unusual_characters(text, LineEnds::carriage_return_line_feed_too)) return std::nullopt;
  std::optional<std::vector<Line>> lines = split_lines(text);
  if (!lines) return std::nullopt;
  return BlockParser(std::move(*lines)).parse_document();
}

}  // namespace orvik::core
