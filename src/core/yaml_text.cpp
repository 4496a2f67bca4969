#include "core/yaml_text.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/utf8.h"
#include "core/yaml_block_parser.h"

namespace orvik::core {

namespace {

// Guards against alias bombs and self-referencing anchors.
constexpr int kMaxDepth = 200;
constexpr std::size_t kMaxNodes = 200'000;

// yaml-cpp parses by recursion, one call chain per level, up to its own guard
// of 2,000 levels — too deep for a stack under the sanitizers — so nesting is
// bounded on the text before yaml-cpp sees it. The estimate may count a level
// more than there is (a sequence at its key's column, lines of a multi-line
// scalar), never fewer; the fast reader gives up beyond 100 levels, well
// inside this bound.
constexpr std::size_t kMaxEstimatedDepth = 200;

// Counts flow collections ("[", "{") from where one starts at a node, across
// lines, skipping quoted scalars and comments.
struct FlowScan {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  char quote = 0;        // the open quoted scalar's quote, or 0
  char previous = '[';   // the last character that was not a space

  bool open() const { return depth > 0 || quote != 0; }

  // Scans `text` (one line, or its rest) and returns where the flow content
  // ended (text.size() when it goes on).
  std::size_t scan(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (quote == '"') {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          quote = 0;
        }
        continue;
      }
      if (quote == '\'') {
        if (c == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
          ++i;
        } else if (c == '\'') {
          quote = 0;
        }
        continue;
      }
      if (c == ' ' || c == '\t') continue;
      const bool at_token_start = std::string_view("[{,:?").find(previous) != std::string_view::npos;
      if ((c == '"' || c == '\'') && at_token_start) {
        quote = c;
      } else if (c == '#' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) {
        return depth == 0 ? i : text.size();
      } else if (c == '[' || c == '{') {
        deepest = std::max(deepest, ++depth);
      } else if (c == ']' || c == '}') {
        if (depth > 0 && --depth == 0) {
          previous = c;
          return i + 1;
        }
      }
      previous = c;
    }
    return text.size();
  }
};

std::size_t leading_spaces(std::string_view line) {
  std::size_t count = 0;
  while (count < line.size() && line[count] == ' ') ++count;
  return count;
}

// "|", ">", "|-", ">+2", maybe with a comment: the lines below that are
// indented more are text.
bool is_block_scalar_header(std::string_view value) {
  if (value.empty() || (value[0] != '|' && value[0] != '>')) return false;
  std::size_t i = 1;
  while (i < value.size() && i <= 2 && std::string_view("+-123456789").find(value[i]) != std::string_view::npos) ++i;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  return i == value.size() || (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t'));
}

// An upper estimate of the document's nesting: block levels (a stack of
// rising columns, compact "- " and "? " entries included) plus the flow
// collections open on the line.
std::size_t estimate_nesting(std::string_view text) {
  std::vector<std::size_t> columns;
  FlowScan flow;
  std::size_t deepest = 0;
  std::size_t block_depth = 0;
  std::optional<std::size_t> block_scalar_indent;
  std::size_t node_column = 0;  // where the line's node starts, after "- " and "? "
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t indent = leading_spaces(line);
    std::string_view rest = line.substr(indent);

    if (block_scalar_indent) {
      if (rest.empty() || indent > *block_scalar_indent) continue;
      block_scalar_indent.reset();
    }
    if (flow.open()) {
      const std::size_t used = flow.scan(line);
      deepest = std::max(deepest, block_depth + flow.deepest);
      if (flow.open()) continue;
      rest = line.substr(used);
      if (rest.find_first_not_of(" \t") == std::string_view::npos) continue;
    } else {
      if (rest.empty() || rest[0] == '#') continue;
      while (!columns.empty() && columns.back() > indent) columns.pop_back();
      if (columns.empty() || columns.back() < indent) columns.push_back(indent);
      node_column = indent;
      // Compact entries: "- - x", "- key: v", "? - x".
      while (rest.size() >= 1 && (rest[0] == '-' || rest[0] == '?') && (rest.size() == 1 || rest[1] == ' ')) {
        const std::size_t skip = std::min(rest.size(), 1 + leading_spaces(rest.substr(1)));
        rest.remove_prefix(skip);
        node_column += skip;
        if (!rest.empty()) columns.push_back(node_column);
      }
      block_depth = columns.size() + 1;
      deepest = std::max(deepest, block_depth);
    }

    // The node's value: after "key: " unless the line opens with a
    // collection or a quoted scalar; anchors and tags stand before it.
    std::string_view value = rest;
    if (!value.empty() && std::string_view("[{\"'").find(value[0]) == std::string_view::npos) {
      const std::size_t colon = value.find(": ");
      if (colon != std::string_view::npos) {
        value.remove_prefix(colon + 2);
      } else if (value.ends_with(':')) {
        value = {};
      }
    }
    while (!value.empty() && (value[0] == ' ' || value[0] == '&' || value[0] == '!')) {
      const std::size_t next = value[0] == ' ' ? 1 : value.find(' ');
      value.remove_prefix(next == std::string_view::npos ? value.size() : next);
    }
    if (value.empty()) continue;
    if (is_block_scalar_header(value)) {
      // Its text is what is indented more than the node that holds it.
      block_scalar_indent = node_column;
    } else if (std::string_view("[{\"'").find(value[0]) != std::string_view::npos) {
      flow = FlowScan{};
      flow.scan(value);
      deepest = std::max(deepest, block_depth + flow.deepest);
    }
  }
  return deepest;
}

struct Converter {
  std::size_t nodes = 0;

  Value convert(const YAML::Node& node, int depth) {
    if (depth > kMaxDepth) throw InvalidInputError("YAML nesting is too deep");
    if (++nodes > kMaxNodes) throw InvalidInputError("YAML document is too large");
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        return Value().with_plain_source(node.Tag() == "!" ? "" : node.Scalar());
      case YAML::NodeType::Scalar: return scalar(node);
      case YAML::NodeType::Sequence: {
        List items;
        items.reserve(node.size());
        for (const auto& item : node) items.push_back(convert(item, depth + 1));
        return Value(std::move(items));
      }
      case YAML::NodeType::Map: {
        Mapping mapping;
        for (const auto& entry : node) {
          mapping.set(key_text(entry.first), convert(entry.second, depth + 1));
        }
        return Value(std::move(mapping));
      }
    }
    return Value();
  }

  static Value scalar(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    if (tag == "?") {
      Value v = resolve_plain_scalar(node.Scalar());
      if (v.is_text()) return v;
      return v.with_plain_source(node.Scalar());
    }
    return Value(node.Scalar());  // quoted, block or explicitly tagged
  }

  std::string key_text(const YAML::Node& key) {
    if (key.IsScalar()) return key.Scalar();
    if (key.IsNull()) return "null";
    return to_text(convert(key, 0));
  }
};

// ---- writing ----

bool needs_escape(char32_t cp) {
  return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0xfeff;
}

bool has_unprintable(std::string_view text) {
  bool found = false;
  for (std::size_t i = 0; i < text.size() && !found;) {
    char32_t cp = 0;
    std::size_t len = decode_code_point(text, i, cp);
    if (len == 0) return true;
    found = needs_escape(cp);
    i += len;
  }
  return found;
}

bool is_indicator(char c) {
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  return kIndicators.find(c) != std::string_view::npos;
}

bool can_write_plain(std::string_view text) {
  if (text.empty() || is_indicator(text[0])) return false;
  if (text.front() == ' ' || text.back() == ' ') return false;
  if (text.back() == ':') return false;
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) {
    return false;
  }
  if (text.starts_with("...")) return false;
  if (text.find('\t') != std::string_view::npos) return false;
  if (has_unprintable(text)) return false;
  return !plain_text_is_ambiguous(text);
}

std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = decode_code_point(text, i, cp);
    if (len == 0) {  // not UTF-8: keep the replacement character rather than bad bytes
      out += "\\ufffd";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case 0: out += "\\0"; break;
      default:
        if (needs_escape(cp)) {
          char buf[12];
          if (cp <= 0xff) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
          } else {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          }
          out += buf;
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  return out + "\"";
}

std::string text_scalar(std::string_view text) {
  if (can_write_plain(text)) return std::string(text);
  const bool single_quotable = text.find('\n') == std::string_view::npos &&
                               text.find('\t') == std::string_view::npos &&
                               !has_unprintable(text) && text.find('\r') == std::string_view::npos;
  if (!single_quotable) return double_quoted(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string float_scalar(double d) {
  std::string s = format_float(d);
  if (s == "NaN") return ".nan";
  if (s == "Infinity") return ".inf";
  if (s == "-Infinity") return "-.inf";
  // YAML 1.1 floats need a dot before the exponent: 1e+16 → 1.0e+16.
  if (s.find('.') == std::string::npos) {
    const auto e = s.find('e');
    if (e != std::string::npos) s.insert(e, ".0");
  }
  return s;
}

void emit_mapping(std::string& out, const Mapping& mapping, int indent);
void emit_list(std::string& out, const List& list, int indent);

void emit_list(std::string& out, const List& list, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  for (const auto& item : list) {
    if (item.is_mapping() && !item.as_mapping().empty()) {
      // "- key: value" with the rest of the mapping aligned under the key.
      std::string nested;
      emit_mapping(nested, item.as_mapping(), indent + 2);
      out += pad + "- " + nested.substr(static_cast<std::size_t>(indent) + 2);
    } else if (item.is_list() && !item.as_list().empty()) {
      out += pad + "-\n";
      emit_list(out, item.as_list(), indent + 2);
    } else {
      out += pad + "- " + emit_yaml_scalar(item) + "\n";
    }
  }
}

void emit_mapping(std::string& out, const Mapping& mapping, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  for (const auto& [key, value] : mapping) {
    out += pad + text_scalar(key) + ":";
    if (value.is_mapping() && !value.as_mapping().empty()) {
      out += "\n";
      emit_mapping(out, value.as_mapping(), indent + 2);
    } else if (value.is_list() && !value.as_list().empty()) {
      out += "\n";
      emit_list(out, value.as_list(), indent);
    } else {
      const std::string scalar = emit_yaml_scalar(value);
      if (!scalar.empty()) out += " " + scalar;
      out += "\n";
    }
  }
}

}  // namespace

Value parse_yaml(std::string_view text) {
  if (std::optional<Value> value = parse_yaml_block_subset(text)) return std::move(*value);
  return parse_yaml_with_yaml_cpp(text);
}

Value parse_yaml_with_yaml_cpp(std::string_view text) {
  if (estimate_nesting(text) > kMaxEstimatedDepth) {
    throw InvalidInputError("YAML nesting is deeper than " + std::to_string(kMaxEstimatedDepth) + " levels");
  }
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    throw InvalidInputError(e.what());
  }
  try {
    return Converter{}.convert(root, 0);
  } catch (const YAML::Exception& e) {
    throw InvalidInputError(e.what());
  }
}

std::string emit_yaml_scalar(const Value& value) {
  if (!value.plain_source().empty()) return value.plain_source();
  switch (value.kind()) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return value.as_bool() ? "true" : "false";
    case Value::Kind::integer: return std::to_string(value.as_int());
    case Value::Kind::floating: return float_scalar(value.as_double());
    case Value::Kind::text: return text_scalar(value.as_text());
    case Value::Kind::date: return format_date(value.as_date());
    case Value::Kind::date_time: return format_date_time(value.as_date_time());
    case Value::Kind::list: return "[]";
    case Value::Kind::mapping: return "{}";
  }
  return "null";
}

std::string emit_yaml_mapping(const Mapping& mapping) {
  std::string out;
  emit_mapping(out, mapping, 0);
  return out;
}

}  // namespace orvik::core
