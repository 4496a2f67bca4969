/*
 * Escapes names, body lines and reply lines for the comment file and undoes it on reading. Where a
 * text looks like a marker, or like a marker already escaped, the writer adds one character and
 * the reader takes one off, so nested escapes survive. For separators and "<!" both directions
 * share one test, which has to keep matching the same texts for the two to stay inverse.
 */
#include "project/comments_escapes.h"

#include <optional>

#include "project/comments_text.h"

namespace orvik::project::comments_detail {

namespace {

// Backslashes, then "---" and optional white space.
bool is_escaped_separator(std::string_view line) {
  // No backslash at all also matches, so a plain "---" counts; unescape_body_line checks for the
  // first backslash itself.
  return is_separator_line(line.substr(leading(line, '\\')));
}

// When a "<" stands at `i` and a "!" follows it after a run of backslashes:
// how many backslashes.
std::optional<std::size_t> backslashes_before_bang(std::string_view line, std::size_t i) {
  // "<!" gives 0, "<\!" gives 1 and "<x" gives nothing. The difference between 0 and nothing
  // matters: escaping acts on 0 as well, unescaping on 1 or more. The index must lie inside the
  // line.
  if (line[i] != '<') return std::nullopt;
  const std::size_t slashes = leading(line.substr(i + 1), '\\');
  const std::size_t bang = i + 1 + slashes;
  if (bang < line.size() && line[bang] == '!') return slashes;
  return std::nullopt;
}

}  // namespace

std::string escape_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char ch = name[i];
    if (ch == '\\' || ch == '*') {
      out += '\\';
      out += ch;
    } else if (ch == '\n' || ch == '\r') {
      // A carriage return and line feed pair is one break, so it gives a single "<br>".
      if (ch == '\r' && i + 1 < name.size() && name[i + 1] == '\n') ++i;
      out += "<br>";
    } else if (ch == '<' && name.substr(i).starts_with("<br>")) {
      out += "\\<";
    } else if (ch == '<' && name.substr(i).starts_with("<!")) {
      out += "<\\";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string unescape_name(std::string_view text) {
  std::string out;
  unescape_name(out, text);
  return out;
}

void unescape_name(std::string& out, std::string_view text) {
  // The text must not be a view into `out`, which is emptied before the text is read.
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash before another character stays as it is. In "\<br>" the pair gives "<" and "br>"
    // is then copied as plain text, so no line break comes of it.
    if (text[i] == '\\' && i + 1 < text.size() &&
        std::string_view("\\*<!").find(text[i + 1]) != std::string_view::npos) {
      out += text[++i];
    } else if (text.substr(i).starts_with("<br>")) {
      out += '\n';
      i += 3;
    } else {
      out += text[i];
    }
  }
}

std::string bold_name_text(std::string_view name) {
  std::string escaped = escape_name(name);
  // The reader trims the name, so the space comes back as an empty name.
  return escaped.empty() ? " " : escaped;
}

std::string escape_body_line(std::string_view line) {
  const std::size_t spaces = leading(line, ' ');
  if (spaces < line.size() && line[spaces] == '>') return prefixed(' ', line);
  if (is_escaped_separator(line)) return prefixed('\\', line);
  return std::string(line);
}

std::string_view unescape_body_line(std::string_view line) {
  const std::size_t spaces = leading(line, ' ');
  if (spaces > 0 && spaces < line.size() && line[spaces] == '>') return line.substr(1);
  if (line.starts_with('\\') && is_escaped_separator(line)) return line.substr(1);
  return line;
}

std::string escape_reply_line(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    out += line[i];
    // The backslash goes right after the "<", so "<!" becomes "<\!" and "<\!" gains a second one.
    if (backslashes_before_bang(line, i)) out += '\\';
  }
  return out;
}

std::string unescape_reply_line(std::string_view line) {
  std::string out;
  append_unescaped_reply_line(out, line);
  return out;
}

void append_unescaped_reply_line(std::string& out, std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    out += line[i];
    if (backslashes_before_bang(line, i).value_or(0) > 0) ++i;
  }
}

}  // namespace orvik::project::comments_detail
