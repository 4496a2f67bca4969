#include "core/front_matter_fields.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/yaml_plain_characters.h"

namespace orvik::core {

namespace {

// Beyond these the whole reading takes over.
constexpr std::size_t kMaxLines = 2000;
constexpr std::size_t kMaxKeyLength = 256;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A key: a letter or '_' first, then letters, digits and "_:.-", ending in
// neither ':' nor '.'; null words are keys of another kind.
bool is_simple_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyLength || !(is_letter(key[0]) || key[0] == '_')) return false;
  for (const char c : key) {
    if (!(is_letter(c) || is_digit(c) || c == '_' || c == ':' || c == '.' || c == '-')) return false;
  }
  if (key.back() == ':' || key.back() == '.') return false;
  return !is_null_word(key);
}

// A word that can only be read as itself inside a flow list: a letter first,
// then letters, digits, '_' and '-', and no null or boolean word.
bool is_flow_word(std::string_view word) {
  if (word.empty() || !is_letter(word[0])) return false;
  for (const char c : word) {
    if (!(is_letter(c) || is_digit(c) || c == '_' || c == '-')) return false;
  }
  return resolve_plain_scalar(word).is_text();
}

// As the block reader reads a plain scalar: null words give a null that
// forgets its spelling, other non-text values keep it.
Value plain_value(std::string_view text) {
  if (is_null_word(text)) return Value();
  Value value = resolve_plain_scalar(text);
  if (value.is_text()) return value;
  return value.with_plain_source(std::string(text));
}

// A scalar standing alone after "key: " or "- " (the line has no trailing
// spaces): a plain one that cannot be taken for anything else, quoted text
// without escapes, "[]" or "{}". `keep` false only checks it.
std::optional<Value> scalar(std::string_view text, bool keep) {
  if (text.empty()) return std::nullopt;
  const char first = text[0];
  if (first == '\'') {
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] != '\'') {
        if (keep) out += text[i];
        continue;
      }
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        if (keep) out += '\'';
        ++i;
        continue;
      }
      if (i + 1 != text.size()) return std::nullopt;  // something after the closing quote
      return keep ? Value(std::move(out)) : Value();
    }
    return std::nullopt;
  }
  if (first == '"') {
    if (text.size() < 2 || text.back() != '"') return std::nullopt;
    const std::string_view inside = text.substr(1, text.size() - 2);
    if (inside.find_first_of("\"\\") != std::string_view::npos) return std::nullopt;
    return keep ? Value(inside) : Value();
  }
  if (text == "[]") return Value(List{});
  if (text == "{}") return Value(Mapping{});
  if (first == '[') {
    // [word, word]: simple words only, ", " between them.
    if (text.size() < 3 || text.back() != ']') return std::nullopt;
    List items;
    std::string_view inside = text.substr(1, text.size() - 2);
    while (true) {
      const std::size_t comma = inside.find(", ");
      const std::string_view word = inside.substr(0, comma);
      if (!is_flow_word(word)) return std::nullopt;
      if (keep) items.emplace_back(word);
      if (comma == std::string_view::npos) break;
      inside.remove_prefix(comma + 2);
    }
    return keep ? Value(std::move(items)) : Value();
  }
  static constexpr std::string_view kIndicators = ",[]{}#&*!|>'\"%@`?:-";
  if (kIndicators.find(first) != std::string_view::npos || first == ' ') {
    // "-1", "-.5" and the like are plain too, but not worth telling from "- x".
    if (first != '-' || text.size() < 2 || !(is_digit(text[1]) || text[1] == '.')) return std::nullopt;
  }
  // ": " or a final ':' would make it a key, " #" a comment.
  if (text.back() == ':' || text.find(": ") != std::string_view::npos ||
      text.find(" #") != std::string_view::npos) {
    return std::nullopt;
  }
  return keep ? plain_value(text) : Value();
}

struct Line {
  std::size_t indent = 0;
  std::string_view content;
};

class Reader {
 public:
  Reader(std::vector<Line> lines, std::span<const std::string_view> wanted)
      : lines_(std::move(lines)), wanted_(wanted) {}

  std::optional<Mapping> read() {
    Mapping out;
    std::vector<std::string_view> keys;
    keys.reserve(16);
    while (next_ < lines_.size()) {
      const Line& line = lines_[next_++];
      if (line.indent != 0) return std::nullopt;
      std::string_view key;
      std::string_view rest;
      if (!split_key(line.content, key, rest)) return std::nullopt;
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) return std::nullopt;
      keys.push_back(key);
      const bool keep = std::find(wanted_.begin(), wanted_.end(), key) != wanted_.end();
      std::optional<Value> value = rest.empty() ? below(0, keep, 0) : scalar(rest, keep);
      if (!value) return std::nullopt;
      if (keep) out.set(std::string(key), std::move(*value));
    }
    return out;
  }

 private:
  // "key:" or "key: value" with exactly one space before the value.
  static bool split_key(std::string_view content, std::string_view& key, std::string_view& rest) {
    const std::size_t colon = content.find(':');
    std::size_t end = colon;
    // A key may hold ':' that is not followed by a space ("stg::01-intake").
    while (end != std::string_view::npos && end + 1 < content.size() && content[end + 1] != ' ') {
      end = content.find(':', end + 1);
    }
    if (end == std::string_view::npos) return false;
    key = content.substr(0, end);
    if (!is_simple_key(key)) return false;
    if (end + 1 == content.size()) {
      rest = {};
      return true;
    }
    if (end + 2 >= content.size() || content[end + 2] == ' ') return false;
    rest = content.substr(end + 2);
    return true;
  }

  // The value of a key at `column` written on the lines below it: a block
  // sequence (at the key's column or two deeper), a block mapping two
  // deeper, or nothing.
  std::optional<Value> below(std::size_t column, bool keep, int depth) {
    if (next_ >= lines_.size()) return Value();
    const Line& line = lines_[next_];
    const bool entry = line.content.starts_with("- ");
    if (line.indent == column && entry) return sequence(column, keep);
    if (line.indent <= column) return Value();  // the next key: this one is null
    if (line.indent != column + 2) return std::nullopt;
    if (entry) return sequence(column + 2, keep);
    if (depth >= 2) return std::nullopt;
    return mapping(column + 2, keep, depth + 1);
  }

  std::optional<Value> sequence(std::size_t column, bool keep) {
    List items;
    while (next_ < lines_.size() && lines_[next_].indent == column && lines_[next_].content.starts_with("- ")) {
      std::optional<Value> item = scalar(lines_[next_].content.substr(2), keep);
      if (!item) return std::nullopt;
      if (keep) items.push_back(std::move(*item));
      ++next_;
    }
    if (next_ < lines_.size() && lines_[next_].indent > column) return std::nullopt;
    if (next_ < lines_.size() && lines_[next_].indent == column && !lines_[next_].content.empty() &&
        lines_[next_].content[0] == '-') {
      return std::nullopt;  // "-x" or a lone "-" after the entries
    }
    return keep ? Value(std::move(items)) : Value();
  }

  std::optional<Value> mapping(std::size_t column, bool keep, int depth) {
    Mapping out;
    std::vector<std::string_view> keys;
    while (next_ < lines_.size() && lines_[next_].indent >= column) {
      const Line& line = lines_[next_++];
      if (line.indent != column) return std::nullopt;
      std::string_view key;
      std::string_view rest;
      if (!split_key(line.content, key, rest)) return std::nullopt;
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) return std::nullopt;
      keys.push_back(key);
      std::optional<Value> value = rest.empty() ? below(column, keep, depth) : scalar(rest, keep);
      if (!value) return std::nullopt;
      if (keep) out.set(std::string(key), std::move(*value));
    }
    return keep ? Value(std::move(out)) : Value();
  }

  std::vector<Line> lines_;
  std::span<const std::string_view> wanted_;
  std::size_t next_ = 0;
};

}  // namespace

std::optional<Mapping> read_front_matter_fields(std::string_view text,
                                                std::span<const std::string_view> wanted) {
  if (!text.starts_with("---\n")) return std::nullopt;
  std::vector<Line> lines;
  lines.reserve(16);
  std::size_t pos = 4;
  const std::size_t start = pos;
  while (true) {
    if (pos >= text.size() || lines.size() > kMaxLines) return std::nullopt;  // no closing line
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (line == "---") {
      if (has_unusual_characters(text.substr(start, pos - start), LineEnds::line_feed_only)) return std::nullopt;
      break;
    }
    pos = end + 1;
    // Blank lines, comments, trailing spaces, markers and directives are
    // left to the whole reading.
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos || line.back() == ' ' || line[indent] == '#') return std::nullopt;
    if (line.starts_with("---") || line.starts_with("...") || line.starts_with('%')) return std::nullopt;
    lines.push_back({indent, line.substr(indent)});
  }
  if (lines.empty()) return std::nullopt;
  return Reader(std::move(lines), wanted).read();
}

}  // namespace orvik::core
