#include "project/comments_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/errors.h"
#include "core/files.h"
#include "core/logging.h"
#include "core/quoting.h"
#include "core/random_id.h"
#include "core/yaml_text.h"
#include "core/yaml_value.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

using Lines = std::span<const std::string_view>;

constexpr std::string_view THREAD_JOINER = "\n---\n\n";

// ---------------------------------------------------------------------------
// Text helpers. White space is what Python's str.isspace() accepts, so that
// hand edits with non-breaking or ideographic spaces read as they always did.

std::size_t space_length(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) ? 1 : 0;
  const auto byte = [&](std::size_t i) {
    return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0;
  };
  if (c == 0xc2) return (byte(1) == 0x85 || byte(1) == 0xa0) ? 2 : 0;
  if (c == 0xe1) return (byte(1) == 0x9a && byte(2) == 0x80) ? 3 : 0;
  if (c == 0xe2 && byte(1) == 0x80) {
    const auto b = byte(2);
    return ((b >= 0x80 && b <= 0x8a) || b == 0xa8 || b == 0xa9 || b == 0xaf) ? 3 : 0;
  }
  if (c == 0xe2) return (byte(1) == 0x81 && byte(2) == 0x9f) ? 3 : 0;
  if (c == 0xe3) return (byte(1) == 0x80 && byte(2) == 0x80) ? 3 : 0;
  return 0;
}

std::size_t skip_spaces(std::string_view s, std::size_t pos) {
  while (const std::size_t n = space_length(s, pos)) pos += n;
  return pos;
}

std::string_view trim_end(std::string_view s) {
  for (;;) {
    const std::size_t n = s.size();
    if (n >= 1 && space_length(s, n - 1) == 1) {
      s.remove_suffix(1);
    } else if (n >= 2 && space_length(s, n - 2) == 2) {
      s.remove_suffix(2);
    } else if (n >= 3 && space_length(s, n - 3) == 3) {
      s.remove_suffix(3);
    } else {
      return s;
    }
  }
}

std::string_view trim(std::string_view s) { return trim_end(s.substr(skip_spaces(s, 0))); }

bool is_blank(std::string_view s) { return skip_spaces(s, 0) == s.size(); }

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  parts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Lines of a body as it came from a caller, whatever its line ends.
std::vector<std::string_view> split_line_breaks(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string join_lines(Lines lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

bool all_blank(Lines lines) {
  for (std::string_view line : lines) {
    if (!is_blank(line)) return false;
  }
  return true;
}

// Drops empty lines at both ends, as stripping line feeds from the text would.
Lines strip_empty_lines(Lines lines) {
  while (!lines.empty() && lines.front().empty()) lines = lines.subspan(1);
  while (!lines.empty() && lines.back().empty()) lines = lines.first(lines.size() - 1);
  return lines;
}

std::string normalize_text(std::string text) {
  // Windows editors may start the file with a byte-order mark; it would hide
  // the first thread's task line.
  if (text.starts_with("\xef\xbb\xbf")) text.erase(0, 3);
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// "---" in column 0 with nothing but white space after it.
bool is_separator_line(std::string_view line) {
  return line.starts_with("---") && is_blank(line.substr(3));
}

// ---------------------------------------------------------------------------
// Inline id comments: "<!--", optional "id:", then "c-…" or "r-…", "-->".

struct IdComment {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view id;
};

// Finds the comments of one line left to right. An id is the shortest run of
// non-space characters that a "-->" (after optional spaces) closes.
class IdCommentScanner {
 public:
  explicit IdCommentScanner(std::string_view line) : line_(line) {}

  std::optional<IdComment> next() {
    for (;;) {
      const std::size_t open = line_.find("<!--", from_);
      if (open == std::string_view::npos) return std::nullopt;
      if (auto found = match_at(open)) {
        from_ = found->end;
        return found;
      }
      from_ = open + 1;
    }
  }

 private:
  std::optional<IdComment> match_at(std::size_t open) {
    std::size_t q = skip_spaces(line_, open + 4);
    if (line_.substr(q).starts_with("id:")) q = skip_spaces(line_, q + 3);
    if (q + 2 >= line_.size() || (line_[q] != 'c' && line_[q] != 'r') || line_[q + 1] != '-') {
      return std::nullopt;
    }
    const std::size_t start = q + 2;
    // A run that found no closing "-->" once cannot find one from a later
    // start either; remembering it keeps pathological lines linear.
    if (start < dead_until_ || space_length(line_, start) > 0) return std::nullopt;
    std::size_t run_end = start;
    while (run_end < line_.size() && space_length(line_, run_end) == 0) ++run_end;
    const std::size_t close = line_.substr(0, run_end).find("-->", start + 1);
    if (close != std::string_view::npos) return IdComment{open, close + 3, line_.substr(q, close - q)};
    const std::size_t after = skip_spaces(line_, run_end);
    if (run_end < line_.size() && line_.substr(after).starts_with("-->")) {
      return IdComment{open, after + 3, line_.substr(q, run_end - q)};
    }
    dead_until_ = run_end;
    return std::nullopt;
  }

  std::string_view line_;
  std::size_t from_ = 0;
  std::size_t dead_until_ = 0;
};

struct PulledLine {
  std::optional<std::string> id;  // of the first comment
  std::string rest;               // every comment removed, trailing space dropped
};

PulledLine pull_id_comments(std::string_view line) {
  PulledLine pulled;
  IdCommentScanner scanner(line);
  std::size_t kept_from = 0;
  while (auto comment = scanner.next()) {
    if (!pulled.id) pulled.id = std::string(comment->id);
    pulled.rest += line.substr(kept_from, comment->begin - kept_from);
    kept_from = comment->end;
  }
  pulled.rest += line.substr(kept_from);
  pulled.rest.resize(trim_end(pulled.rest).size());
  return pulled;
}

bool has_id_comment(std::string_view line) { return IdCommentScanner(line).next().has_value(); }

// Whether "<!-- id -->" written at the end of a line reads back as `id`.
bool is_writable_id(std::string_view id) {
  if (id.size() < 3 || (id[0] != 'c' && id[0] != 'r') || id[1] != '-') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (space_length(id, i) > 0) return false;
  }
  return id.find("-->", 3) == std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Escapes. The writer escapes what would otherwise not read back; each escape
// is one that Obsidian renders as the original text.

// Names sit between "**" on a single line: a backslash escapes "\" and "*"
// (as Markdown does), a line break becomes "<br>" (which Obsidian shows as a
// line break), and a literal "<br>" or "<!" is escaped so that neither a line
// break nor an id comment can be read into a name.
std::string escape_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char ch = name[i];
    if (ch == '\\' || ch == '*') {
      out += '\\';
      out += ch;
    } else if (ch == '\n' || ch == '\r') {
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
  for (std::size_t i = 0; i < text.size(); ++i) {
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
  return out;
}

// The bold name segment needs at least one character.
std::string bold_name_text(std::string_view name) {
  std::string escaped = escape_name(name);
  return escaped.empty() ? " " : escaped;
}

std::string prefixed(char first, std::string_view line) {
  std::string out(1, first);
  out += line;
  return out;
}

std::size_t leading(std::string_view line, char ch) {
  const std::size_t n = line.find_first_not_of(ch);
  return n == std::string_view::npos ? line.size() : n;
}

// Backslashes, then "---" and optional white space.
bool is_escaped_separator(std::string_view line) {
  return is_separator_line(line.substr(leading(line, '\\')));
}

// Thread body lines. One more backslash before a run of backslashes and
// "---" keeps the thread separator (and text that already looks like its
// escape) intact, as Markdown's own escape does. One more space before spaces
// and ">" keeps a quote from being read as a reply; Obsidian still renders it
// as the blockquote it was.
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

// Reply lines are scanned for id comments: "<" and backslashes before "!"
// get one more backslash, so "<!--" is written "<\!--" (which Obsidian shows
// as "<!--").
std::string escape_reply_line(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    out += line[i];
    if (line[i] != '<') continue;
    const std::size_t bang = i + 1 + leading(line.substr(i + 1), '\\');
    if (bang < line.size() && line[bang] == '!') out += '\\';
  }
  return out;
}

std::string unescape_reply_line(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    out += line[i];
    if (line[i] != '<') continue;
    const std::size_t slashes = leading(line.substr(i + 1), '\\');
    const std::size_t bang = i + 1 + slashes;
    if (slashes > 0 && bang < line.size() && line[bang] == '!') ++i;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Line grammar.

class Cursor {
 public:
  explicit Cursor(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}

  std::string_view text() const { return text_; }
  std::size_t pos() const { return pos_; }
  void reset(std::size_t pos) { pos_ = pos; }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  bool literal(std::string_view word) {
    if (!text_.substr(std::min(pos_, text_.size())).starts_with(word)) return false;
    pos_ += word.size();
    return true;
  }
  void optional_spaces() { pos_ = skip_spaces(text_, pos_); }
  // One or more white-space characters.
  bool spaces() {
    const std::size_t start = pos_;
    pos_ = skip_spaces(text_, pos_);
    return pos_ > start;
  }
  bool rest_is_blank() {
    pos_ = skip_spaces(text_, pos_);
    return at_end();
  }

 private:
  std::string_view text_;
  std::size_t pos_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DD HH:MM" with optional ":SS".
std::optional<std::string_view> take_date(Cursor& c) {
  const std::string_view s = c.text();
  const std::size_t p = c.pos();
  if (p + 16 > s.size()) return std::nullopt;
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd";
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool ok = kShape[i] == 'd' ? is_digit(s[p + i]) : s[p + i] == kShape[i];
    if (!ok) return std::nullopt;
  }
  std::size_t end = p + 16;
  if (end + 3 <= s.size() && s[end] == ':' && is_digit(s[end + 1]) && is_digit(s[end + 2])) {
    end += 3;
  }
  c.reset(end);
  return s.substr(p, end - p);
}

bool is_display_date(std::string_view text) {
  Cursor c(text);
  return take_date(c) && c.at_end();
}

// How backslashes in a name are read. Names from before escaping existed
// may hold a backslash right before the closing "**"; when the escaped
// reading fails, the line is matched again with backslashes as plain text.
enum class NameEscapes { honoured, ignored };

std::string name_text(std::string_view raw, NameEscapes escapes) {
  const std::string_view trimmed = trim(raw);
  return escapes == NameEscapes::honoured ? unescape_name(trimmed) : std::string(trimmed);
}

// "**", a name, "**".
std::optional<std::string_view> take_bold_name(Cursor& c, NameEscapes escapes) {
  if (!c.literal("**")) return std::nullopt;
  const std::string_view s = c.text();
  const std::size_t start = c.pos();
  std::size_t i = start;
  while (i < s.size() && s[i] != '*') {
    const bool escape_pair = escapes == NameEscapes::honoured && s[i] == '\\' &&
                             i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '*');
    i += escape_pair ? 2 : 1;
  }
  if (i == start) return std::nullopt;
  c.reset(i);
  if (!c.literal("**")) return std::nullopt;
  return s.substr(start, i - start);
}

// After "by": white space, the shortest name that the closing ", <date>",
// `suffix` and the end of the line follow.
bool take_resolver(Cursor& c, std::string_view suffix, std::string_view& resolver,
                   std::string_view& date) {
  const std::string_view s = c.text();
  std::size_t space_count = 0;
  std::size_t name_start = c.pos();
  while (const std::size_t n = space_length(s, name_start)) {
    name_start += n;
    ++space_count;
  }
  if (space_count == 0) return false;
  const auto tail_date = [&](std::size_t comma) -> std::optional<std::string_view> {
    Cursor tail(s, skip_spaces(s, comma + 1));
    auto found = take_date(tail);
    if (!found || !tail.literal(suffix) || !tail.rest_is_blank()) return std::nullopt;
    return found;
  };
  for (std::size_t comma = s.find(',', name_start + 1); comma != std::string_view::npos;
       comma = s.find(',', comma + 1)) {
    if (auto found = tail_date(comma)) {
      resolver = s.substr(name_start, comma - name_start);
      date = *found;
      c.reset(s.size());
      return true;
    }
  }
  // The name may also be the last of two or more spaces, right before the comma.
  if (space_count >= 2 && name_start < s.size() && s[name_start] == ',') {
    if (auto found = tail_date(name_start)) {
      resolver = {};
      date = *found;
      c.reset(s.size());
      return true;
    }
  }
  return false;
}

struct HeaderFields {
  bool resolved = false;
  std::string author;
  std::string created;  // ISO
  std::optional<std::string> stage;
  std::optional<std::string> file;
  std::optional<std::string> resolved_by;
  std::optional<std::string> resolved_at;  // ISO
};

// "[", a space, "x" or "X", "]".
bool take_mark(Cursor& c, bool& resolved) {
  if (!c.literal("[")) return false;
  const char mark = c.peek();
  if (mark != ' ' && mark != 'x' && mark != 'X') return false;
  c.reset(c.pos() + 1);
  resolved = mark != ' ';
  return c.literal("]");
}

// "**author** · <date>"
bool take_author_and_date(Cursor& c, NameEscapes escapes, HeaderFields& out) {
  const auto author = take_bold_name(c, escapes);
  if (!author || !c.spaces() || !c.literal("·") || !c.spaces()) return false;
  const auto date = take_date(c);
  if (!date) return false;
  out.author = name_text(*author, escapes);
  out.created = _parse_date(*date);
  return true;
}

// Optional " · stage: `…`" or " · file: `…`".
void take_code_segment(Cursor& c, std::string_view label, std::optional<std::string>& out) {
  const std::size_t start = c.pos();
  if (c.spaces() && c.literal("·") && c.spaces() && c.literal(label)) {
    c.optional_spaces();
    if (c.literal("`")) {
      const std::size_t close = c.text().find('`', c.pos());
      if (close != std::string_view::npos && close > c.pos()) {
        out = std::string(c.text().substr(c.pos(), close - c.pos()));
        c.reset(close + 1);
        return;
      }
    }
  }
  c.reset(start);
}

// Optional " · resolved by <name>, <date>" up to the end of the line.
bool take_resolution(Cursor& c, NameEscapes escapes, HeaderFields& out) {
  const std::size_t start = c.pos();
  std::string_view resolver;
  std::string_view date;
  if (c.spaces() && c.literal("·") && c.spaces() && c.literal("resolved") && c.spaces() &&
      c.literal("by") && take_resolver(c, "", resolver, date)) {
    out.resolved_by = name_text(resolver, escapes);
    out.resolved_at = _parse_date(date);
    return true;
  }
  c.reset(start);
  return false;
}

bool match_task_line(std::string_view line, NameEscapes escapes, HeaderFields& out) {
  Cursor c(line);
  if (!c.literal("-") || !c.spaces() || !take_mark(c, out.resolved) || !c.spaces()) return false;
  if (!take_author_and_date(c, escapes, out)) return false;
  take_code_segment(c, "stage:", out.stage);
  take_code_segment(c, "file:", out.file);
  return take_resolution(c, escapes, out) || c.rest_is_blank();
}

bool match_plain_header(std::string_view line, NameEscapes escapes, HeaderFields& out) {
  Cursor c(line);
  if (!take_author_and_date(c, escapes, out)) return false;
  take_code_segment(c, "stage:", out.stage);
  take_code_segment(c, "file:", out.file);
  return c.rest_is_blank();
}

// "- [x] resolved (by <name>, <date>)"; the part in brackets is optional.
bool match_plain_status(std::string_view line, NameEscapes escapes, HeaderFields& out) {
  Cursor c(line);
  if (!c.literal("-") || !c.spaces() || !take_mark(c, out.resolved) || !c.spaces() ||
      !c.literal("resolved")) {
    return false;
  }
  const std::size_t start = c.pos();
  std::string_view resolver;
  std::string_view date;
  if (c.spaces() && c.literal("(by") && take_resolver(c, ")", resolver, date)) {
    out.resolved_by = name_text(resolver, escapes);
    out.resolved_at = _parse_date(date);
    return true;
  }
  c.reset(start);
  return c.rest_is_blank();
}

bool match_reply_header(std::string_view line, NameEscapes escapes, HeaderFields& out) {
  Cursor c(line);
  return take_author_and_date(c, escapes, out) && c.rest_is_blank();
}

using LineMatcher = bool (*)(std::string_view, NameEscapes, HeaderFields&);

bool match_line(LineMatcher matcher, std::string_view line, HeaderFields& out) {
  out = {};
  if (matcher(line, NameEscapes::honoured, out)) return true;
  out = {};
  return matcher(line, NameEscapes::ignored, out);
}

// ---------------------------------------------------------------------------
// The document as read: threads and the text around them that the reader
// could not use, kept so that a rewrite puts it back.

// A quote block that did not read as a reply, written back before the reply
// that followed it.
struct KeptBlock {
  std::size_t before_reply = 0;
  std::string text;
};

struct ThreadEntry {
  Thread thread;
  std::vector<KeptBlock> kept_blocks;
};

// A thread, or a section kept verbatim.
using Entry = std::variant<ThreadEntry, std::string>;

struct CommentsDocument {
  std::optional<std::string> front_matter;  // the lines between the opening "---" lines
  std::vector<Entry> entries;
};

std::size_t count_threads(const CommentsDocument& doc) {
  std::size_t count = 0;
  for (const Entry& entry : doc.entries) count += std::holds_alternative<ThreadEntry>(entry);
  return count;
}

// ---------------------------------------------------------------------------
// Reading the task-line and plain-header forms.

bool starts_quote(std::string_view line) { return line.starts_with('>'); }

std::optional<Reply> parse_reply_block(Lines block, const std::string& parent) {
  std::vector<std::string_view> lines;
  for (std::string_view line : block) {
    if (line.starts_with("> ")) {
      lines.push_back(line.substr(2));
    } else {
      lines.push_back(line.substr(1));
    }
  }
  const PulledLine header = pull_id_comments(trim(lines.front()));
  HeaderFields fields;
  if (!match_line(match_reply_header, header.rest, fields)) return std::nullopt;

  std::optional<std::string> later_id;
  std::vector<std::string> kept;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (is_blank(lines[i])) {
      kept.emplace_back();
      continue;
    }
    PulledLine pulled = pull_id_comments(lines[i]);
    if (!later_id) later_id = pulled.id;
    if (!pulled.rest.empty()) kept.push_back(unescape_reply_line(pulled.rest));
  }
  std::string body;
  for (std::size_t i = 0; i < kept.size(); ++i) body += (i > 0 ? "\n" : "") + kept[i];

  Reply reply;
  reply.id = header.id ? *header.id
                       : later_id ? *later_id : _derive_id_from_iso("r", fields.created);
  reply.parent = parent;
  reply.author = std::move(fields.author);
  reply.created = std::move(fields.created);
  reply.body = std::string(trim(body));
  return reply;
}

// Body lines and reply blocks, from the first line after the header(s).
void read_body_and_replies(Lines lines, ThreadEntry& entry) {
  std::size_t i = 0;
  while (i < lines.size() && is_blank(lines[i])) ++i;
  std::vector<std::string_view> body_lines;
  while (i < lines.size()) {
    if (!starts_quote(lines[i])) {
      body_lines.push_back(lines[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < lines.size() && starts_quote(lines[end])) ++end;
    const Lines block = lines.subspan(i, end - i);
    if (auto reply = parse_reply_block(block, entry.thread.id)) {
      entry.thread.replies.push_back(std::move(*reply));
    } else {
      entry.kept_blocks.push_back({entry.thread.replies.size(), join_lines(block)});
    }
    i = end;
  }
  std::string body;
  const std::string joined = join_lines(body_lines);
  const auto trimmed = split_at(trim(joined), '\n');
  for (std::size_t k = 0; k < trimmed.size(); ++k) {
    body += (k > 0 ? "\n" : "");
    body += unescape_body_line(trimmed[k]);
  }
  entry.thread.body = std::move(body);
}

Thread thread_from_header(const HeaderFields& fields, const std::optional<std::string>& id) {
  Thread thread;
  thread.created = fields.created;
  thread.id = id ? *id : _derive_id_from_iso("c", thread.created);
  thread.author = fields.author;
  thread.stage = fields.stage;
  thread.file = fields.file;
  return thread;
}

std::optional<ThreadEntry> parse_section(Lines lines) {
  std::size_t first = 0;
  while (first < lines.size() && is_blank(lines[first])) ++first;
  if (first == lines.size()) return std::nullopt;
  const PulledLine header = pull_id_comments(trim(lines[first]));
  HeaderFields fields;

  if (match_line(match_task_line, header.rest, fields)) {
    ThreadEntry entry{thread_from_header(fields, header.id), {}};
    if (fields.resolved) {
      // A resolution segment on an open task line is ignored.
      entry.thread.status = CommentStatus::resolved;
      entry.thread.resolved_by = fields.resolved_by;
      entry.thread.resolved_at = fields.resolved_at;
    }
    read_body_and_replies(lines.subspan(first + 1), entry);
    return entry;
  }

  if (!match_line(match_plain_header, header.rest, fields)) return std::nullopt;
  std::optional<std::string> id = header.id;
  HeaderFields status;
  std::size_t next = first + 1;
  if (next < lines.size()) {
    if (!match_line(match_plain_status, trim(lines[next]), status)) return std::nullopt;
    ++next;
  }
  // The old layout put the thread's id comment on the line after the status.
  // A quote line there is a reply; text beside the comment opens the body.
  std::vector<std::string_view> rest(lines.begin() + static_cast<std::ptrdiff_t>(next), lines.end());
  PulledLine id_line;
  if (!rest.empty() && !starts_quote(rest.front()) && has_id_comment(rest.front())) {
    id_line = pull_id_comments(rest.front());
    if (!id) id = id_line.id;
    if (is_blank(id_line.rest)) {
      rest.erase(rest.begin());
    } else {
      rest.front() = id_line.rest;
    }
  }
  ThreadEntry entry{thread_from_header(fields, id), {}};
  if (status.resolved) {
    entry.thread.status = CommentStatus::resolved;
    entry.thread.resolved_by = status.resolved_by;
    entry.thread.resolved_at = status.resolved_at;
  }
  read_body_and_replies(rest, entry);
  return entry;
}

bool reads_as_front_matter(std::string_view text) {
  try {
    const core::Value value = core::parse_yaml(text);
    return value.is_mapping() || value.is_null();
  } catch (const core::Error&) {
    return false;
  }
}

CommentsDocument parse_current_form(Lines lines) {
  CommentsDocument doc;
  std::vector<Lines> pieces;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_separator_line(lines[i])) continue;
    pieces.push_back(lines.subspan(begin, i - begin));
    begin = i + 1;
  }
  const bool closed_front_matter = pieces.size() >= 2 && pieces.front().empty();
  pieces.push_back(lines.subspan(begin));
  doc.entries.reserve(pieces.size());

  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const Lines piece = strip_empty_lines(pieces[p]);
    if (all_blank(piece)) continue;
    if (auto entry = parse_section(piece)) {
      doc.entries.emplace_back(std::move(*entry));
      continue;
    }
    // Obsidian keeps a note's properties in a YAML block at the very top.
    if (p == 1 && closed_front_matter && reads_as_front_matter(join_lines(pieces[p]))) {
      doc.front_matter = join_lines(pieces[p]);
      continue;
    }
    doc.entries.emplace_back(join_lines(piece));
  }
  return doc;
}

// ---------------------------------------------------------------------------
// Reading the legacy form: a sequence of YAML front-matter documents.

// Header values as text. A list or mapping where text belongs, or a time
// that cannot be written as a display date, makes the document unusable:
// written back, it would not read as a thread again.
class LegacyHeader {
 public:
  explicit LegacyHeader(const core::Mapping& meta) : meta_(meta) {}

  bool usable() const { return usable_; }

  std::optional<std::string> text(std::string_view key) {
    const core::Value* value = meta_.find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (value->is_list() || value->is_mapping()) {
      usable_ = false;
      return std::nullopt;
    }
    return core::to_text(*value);
  }

  std::string required_text(std::string_view key) {
    auto value = text(key);
    if (!value) usable_ = false;
    return value.value_or("");
  }

  // A YAML loader turns unquoted stamps into dates and date-times; those
  // become ISO text, as do display dates written as text.
  std::optional<std::string> instant(std::string_view key) {
    const core::Value* value = meta_.find(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (value->kind() == core::Value::Kind::date_time) return _iso_z(value->as_date_time());
    if (value->kind() == core::Value::Kind::date) {
      return core::format_date(value->as_date()) + "T00:00:00Z";
    }
    auto raw = text(key);
    if (!raw) return std::nullopt;
    std::string iso = raw->find('T') != std::string::npos ? *raw : _parse_date(*raw);
    if (is_display_date(_format_date(iso))) return iso;
    usable_ = false;
    return std::nullopt;
  }

  std::string required_instant(std::string_view key) {
    auto value = instant(key);
    if (!value) usable_ = false;
    return value.value_or("");
  }

 private:
  const core::Mapping& meta_;
  bool usable_ = true;
};

std::optional<Thread> legacy_thread(const core::Mapping& meta, std::string body) {
  LegacyHeader header(meta);
  Thread thread;
  thread.id = header.required_text("id");
  const auto status = parse_comment_status(header.required_text("status"));
  thread.author = header.required_text("author");
  thread.created = header.required_instant("created");
  thread.stage = header.text("stage");
  thread.file = header.text("file");
  thread.resolved_at = header.instant("resolved_at");
  thread.resolved_by = header.text("resolved_by");
  if (!header.usable() || !status) return std::nullopt;
  thread.status = *status;
  thread.body = std::move(body);
  return thread;
}

std::optional<Reply> legacy_reply(const core::Mapping& meta, std::string body) {
  LegacyHeader header(meta);
  Reply reply;
  reply.id = header.required_text("id");
  reply.parent = header.required_text("parent");
  reply.author = header.required_text("author");
  reply.created = header.required_instant("created");
  if (!header.usable()) return std::nullopt;
  reply.body = std::move(body);
  return reply;
}

std::optional<core::Mapping> parse_legacy_header(const std::string& text) {
  try {
    const core::Value value = core::parse_yaml(text);
    if (value.is_null()) return core::Mapping{};
    if (value.is_mapping()) return value.as_mapping();
  } catch (const core::Error&) {
  }
  return std::nullopt;
}

// A skipped document kept as text. Its "---" lines would split it into
// thread sections, so they carry the body's separator escape.
std::string kept_legacy_text(Lines lines) {
  std::vector<std::string> escaped;
  for (std::string_view line : strip_empty_lines(lines)) {
    escaped.push_back(is_separator_line(line) ? prefixed('\\', line) : std::string(line));
  }
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) out += (i > 0 ? "\n" : "") + escaped[i];
  return out;
}

CommentsDocument parse_legacy_form(Lines lines) {
  const auto is_delimiter = [](std::string_view line) { return trim(line) == "---"; };
  CommentsDocument doc;
  std::unordered_map<std::string, std::size_t> entry_of_id;

  std::size_t open = 0;
  while (open < lines.size() && !is_delimiter(lines[open])) ++open;
  const Lines preface = strip_empty_lines(lines.first(open));
  if (!all_blank(preface)) doc.entries.emplace_back(join_lines(preface));

  while (open < lines.size()) {
    std::size_t close = open + 1;
    while (close < lines.size() && !is_delimiter(lines[close])) ++close;
    if (close == lines.size()) {
      doc.entries.emplace_back(kept_legacy_text(lines.subspan(open)));
      break;
    }
    std::size_t next = close + 1;
    while (next < lines.size() && !is_delimiter(lines[next])) ++next;
    const Lines header_lines = lines.subspan(open + 1, close - open - 1);
    const Lines body_lines = lines.subspan(close + 1, next - close - 1);
    const std::string body(trim(join_lines(body_lines)));

    bool used = false;
    if (const auto meta = parse_legacy_header(join_lines(header_lines))) {
      const core::Value* kind = meta->find("kind");
      const std::string kind_text = kind ? core::to_text(*kind) : "";
      if (kind_text == "comment") {
        if (auto thread = legacy_thread(*meta, body)) {
          entry_of_id[thread->id] = doc.entries.size();
          doc.entries.emplace_back(ThreadEntry{std::move(*thread), {}});
          used = true;
        }
      } else if (kind_text == "reply") {
        auto reply = legacy_reply(*meta, body);
        const auto parent = reply ? entry_of_id.find(reply->parent) : entry_of_id.end();
        if (parent != entry_of_id.end()) {
          std::get<ThreadEntry>(doc.entries[parent->second]).thread.replies.push_back(*reply);
          used = true;
        }
      } else if (open == 0 && kind == nullptr) {
        if (!all_blank(header_lines)) doc.front_matter = join_lines(header_lines);
        if (!body.empty()) doc.entries.emplace_back(join_lines(strip_empty_lines(body_lines)));
        used = true;
      }
    }
    if (!used) doc.entries.emplace_back(kept_legacy_text(lines.subspan(open, next - open)));
    open = next;
  }
  return doc;
}

CommentsDocument parse_document(std::string raw_text) {
  const std::string text = normalize_text(std::move(raw_text));
  const std::vector<std::string_view> lines = split_at(text, '\n');
  CommentsDocument current = parse_current_form(lines);
  if (count_threads(current) > 0 || is_blank(text)) return current;
  CommentsDocument legacy = parse_legacy_form(lines);
  return count_threads(legacy) > 0 ? legacy : current;
}

// ---------------------------------------------------------------------------
// Writing.

void append_quoted_body(std::string& out, std::string_view body) {
  for (std::string_view line : split_line_breaks(body)) {
    if (line.empty()) {
      out += ">\n";
    } else {
      out += "> " + escape_reply_line(line) + "\n";
    }
  }
}

std::string format_section(const ThreadEntry& entry) {
  const Thread& thread = entry.thread;
  const bool resolved = thread.status == CommentStatus::resolved;
  std::string out = resolved ? "- [x] " : "- [ ] ";
  out += "**" + bold_name_text(thread.author) + "** · " + _format_date(thread.created);
  if (thread.stage && !thread.stage->empty()) out += " · stage: `" + *thread.stage + "`";
  if (thread.file && !thread.file->empty()) out += " · file: `" + *thread.file + "`";
  const bool resolution_known = thread.resolved_by && !thread.resolved_by->empty() &&
                                thread.resolved_at && !thread.resolved_at->empty();
  if (resolved && resolution_known) {
    out += " · resolved by " + escape_name(*thread.resolved_by) + ", " +
           _format_date(*thread.resolved_at);
  }
  out += " <!-- " + thread.id + " -->\n\n";
  for (std::string_view line : split_line_breaks(thread.body)) out += escape_body_line(line) + "\n";

  const auto append_block = [&](const KeptBlock& block) { out += "\n" + block.text + "\n"; };
  for (std::size_t i = 0; i < thread.replies.size(); ++i) {
    for (const KeptBlock& block : entry.kept_blocks) {
      if (block.before_reply == i) append_block(block);
    }
    const Reply& reply = thread.replies[i];
    out += "\n> **" + bold_name_text(reply.author) + "** · " + _format_date(reply.created) +
           " <!-- " + reply.id + " -->\n";
    append_quoted_body(out, reply.body);
  }
  for (const KeptBlock& block : entry.kept_blocks) {
    if (block.before_reply >= thread.replies.size()) append_block(block);
  }
  return out;
}

std::string format_document(const CommentsDocument& doc) {
  std::string out;
  if (doc.front_matter) out = "---\n" + *doc.front_matter + "\n---\n" + (doc.entries.empty() ? "" : "\n");
  for (std::size_t i = 0; i < doc.entries.size(); ++i) {
    if (i > 0) out += THREAD_JOINER;
    if (const auto* entry = std::get_if<ThreadEntry>(&doc.entries[i])) {
      out += format_section(*entry);
    } else {
      out += std::get<std::string>(doc.entries[i]) + "\n";
    }
  }
  return out;
}

fs::path comments_path(const fs::path& project_dir) { return project_dir / COMMENTS_FILENAME; }

CommentsDocument read_document(const fs::path& project_dir) {
  const fs::path path = comments_path(project_dir);
  if (!fs::is_regular_file(path)) return {};
  CommentsDocument doc = parse_document(core::read_text_file(path));
  if (const std::size_t kept = doc.entries.size() - count_threads(doc); kept > 0) {
    core::get_logger("comments_model")
        ->debug("{} section(s) of {} are not threads and stay as written", kept,
                core::quote_value(path.string()));
  }
  return doc;
}

// Every thread leaves the writer with an id that reads back and that no
// earlier thread holds, so each one stays reachable by its id: a repeated id
// (two hand-written threads of the same minute) or one the id comment cannot
// carry (a legacy "42") is replaced by a freshly minted one.
void settle_ids(CommentsDocument& doc, core::SystemTime at) {
  std::unordered_set<std::string> taken;
  for (Entry& item : doc.entries) {
    auto* entry = std::get_if<ThreadEntry>(&item);
    if (entry == nullptr) continue;
    Thread& thread = entry->thread;
    if (!is_writable_id(thread.id) || taken.contains(thread.id)) {
      std::string fresh;
      do {
        fresh = _make_id_from_stamp("c", at);
      } while (taken.contains(fresh));
      core::get_logger("comments_model")
          ->debug("thread {} gets the id {}", core::quote_value(thread.id), fresh);
      thread.id = std::move(fresh);
    }
    taken.insert(thread.id);
    for (Reply& reply : thread.replies) {
      if (!is_writable_id(reply.id)) reply.id = _make_id_from_stamp("r", at);
      reply.parent = thread.id;
    }
  }
}

void write_document(const fs::path& project_dir, const CommentsDocument& doc) {
  const fs::path path = comments_path(project_dir);
  if (doc.entries.empty() && !doc.front_matter) {
    fs::remove(path);
    return;
  }
  const std::string temp_suffix = std::string(".").append(core::random_hex(8)).append(".tmp");
  core::atomic_write_text(path, format_document(doc), temp_suffix);
}

std::optional<std::size_t> find_thread(const CommentsDocument& doc, std::string_view thread_id) {
  for (std::size_t i = 0; i < doc.entries.size(); ++i) {
    const auto* entry = std::get_if<ThreadEntry>(&doc.entries[i]);
    if (entry != nullptr && entry->thread.id == thread_id) return i;
  }
  return std::nullopt;
}

Thread& thread_at(CommentsDocument& doc, std::size_t index) {
  return std::get<ThreadEntry>(doc.entries[index]).thread;
}

}  // namespace

std::string_view to_string(CommentStatus status) {
  return status == CommentStatus::resolved ? "resolved" : "open";
}

std::optional<CommentStatus> parse_comment_status(std::string_view text) {
  if (text == "open") return CommentStatus::open;
  if (text == "resolved") return CommentStatus::resolved;
  return std::nullopt;
}

std::vector<Thread> read_comments(const fs::path& project_dir) {
  CommentsDocument doc = read_document(project_dir);
  std::vector<Thread> threads;
  threads.reserve(count_threads(doc));
  for (Entry& entry : doc.entries) {
    if (auto* thread = std::get_if<ThreadEntry>(&entry)) threads.push_back(std::move(thread->thread));
  }
  return threads;
}

Thread add_thread(const fs::path& project_dir, std::string_view body, std::string_view author,
                  const std::optional<std::string>& stage, const std::optional<std::string>& file,
                  std::optional<core::SystemTime> now) {
  const std::string text(trim(body));
  if (text.empty()) throw core::InvalidInputError("comment body is empty");
  CommentsDocument doc = read_document(project_dir);
  const core::SystemTime at = now.value_or(core::now());
  Thread thread;
  thread.id = _make_id_from_stamp("c", at);
  thread.stage = stage;
  thread.file = file;
  thread.author = std::string(author);
  thread.created = _iso_z(at);
  thread.body = text;
  doc.entries.emplace_back(ThreadEntry{std::move(thread), {}});
  settle_ids(doc, at);
  write_document(project_dir, doc);
  return thread_at(doc, doc.entries.size() - 1);
}

ThreadNotFoundError::ThreadNotFoundError(std::string_view thread_id)
    : core::LookupError(std::string(thread_id), "Thread not found") {}

Reply add_reply(const fs::path& project_dir, std::string_view thread_id, std::string_view body,
                std::string_view author, std::optional<core::SystemTime> now) {
  const std::string text(trim(body));
  if (text.empty()) throw core::InvalidInputError("reply body is empty");
  CommentsDocument doc = read_document(project_dir);
  const auto index = find_thread(doc, thread_id);
  if (!index) throw ThreadNotFoundError(thread_id);
  const core::SystemTime at = now.value_or(core::now());
  settle_ids(doc, at);
  Thread& thread = thread_at(doc, *index);
  Reply reply{_make_id_from_stamp("r", at), thread.id, std::string(author), _iso_z(at), text};
  thread.replies.push_back(reply);
  write_document(project_dir, doc);
  return reply;
}

Thread set_status(const fs::path& project_dir, std::string_view thread_id, CommentStatus status,
                  std::string_view resolver, std::optional<core::SystemTime> now) {
  CommentsDocument doc = read_document(project_dir);
  const auto index = find_thread(doc, thread_id);
  if (!index) throw ThreadNotFoundError(thread_id);
  const core::SystemTime at = now.value_or(core::now());
  settle_ids(doc, at);
  Thread& thread = thread_at(doc, *index);
  thread.status = status;
  if (status == CommentStatus::resolved) {
    thread.resolved_at = _iso_z(at);
    thread.resolved_by = std::string(resolver);
  } else {
    thread.resolved_at.reset();
    thread.resolved_by.reset();
  }
  write_document(project_dir, doc);
  return thread;
}

void delete_thread(const fs::path& project_dir, std::string_view thread_id) {
  CommentsDocument doc = read_document(project_dir);
  const auto index = find_thread(doc, thread_id);
  if (!index) return;
  doc.entries.erase(doc.entries.begin() + static_cast<std::ptrdiff_t>(*index));
  settle_ids(doc, core::now());
  write_document(project_dir, doc);
}

std::string _format_thread(const Thread& thread) { return format_section(ThreadEntry{thread, {}}); }

std::string _format_date(std::string_view iso) {
  const std::size_t t = iso.find('T');
  if (t == std::string_view::npos) return std::string(iso);
  std::string_view time = iso.substr(t + 1);
  time = time.substr(0, time.find_first_of("Z+-"));
  const auto parts = split_at(time, ':');
  if (parts.size() < 2) return std::string(iso);
  return std::string(iso.substr(0, t)) + " " + std::string(parts[0]) + ":" + std::string(parts[1]);
}

std::string _parse_date(std::string_view display) {
  const std::string_view text = trim(display);
  const std::size_t space = text.find(' ');
  if (text.find('T') != std::string_view::npos || space == std::string_view::npos) {
    return std::string(text);
  }
  const std::string date(text.substr(0, space));
  const auto parts = split_at(text.substr(space + 1), ':');
  if (parts.size() == 2) return date + "T" + std::string(parts[0]) + ":" + std::string(parts[1]) + ":00Z";
  if (parts.size() >= 3) {
    return date + "T" + std::string(parts[0]) + ":" + std::string(parts[1]) + ":" +
           std::string(parts[2]) + "Z";
  }
  return std::string(text);
}

std::string _iso_z(core::SystemTime at) {
  return core::format_utc(std::chrono::floor<std::chrono::seconds>(at), "%Y-%m-%dT%H:%M:%SZ");
}

std::string _iso_z(const core::DateTime& value) {
  using namespace std::chrono;
  const sys_days midnight = year{value.date.year} / month{static_cast<unsigned>(value.date.month)} /
                            day{static_cast<unsigned>(value.date.day)};
  const core::SystemTime at = time_point_cast<system_clock::duration>(midnight) + hours{value.hour} +
                              minutes{value.minute} + seconds{value.second} -
                              minutes{value.utc_offset_minutes.value_or(0)};
  return _iso_z(at);
}

std::string _make_id_from_stamp(std::string_view kind, core::SystemTime at) {
  using namespace std::chrono;
  const auto whole = floor<seconds>(at);
  const auto millis = duration_cast<milliseconds>(at - whole).count();
  char tail[4];
  std::snprintf(tail, sizeof tail, "%03d", static_cast<int>(millis));
  return std::string(kind) + "-" + core::format_utc(whole, "%Y%m%d%H%M%S") + tail + "-" +
         core::random_hex(8);
}

std::string _derive_id_from_iso(std::string_view kind, std::string_view iso) {
  std::string digits;
  for (const char c : iso) {
    if (is_digit(c)) digits += c;
  }
  return std::string(kind) + "-" + (digits.empty() ? std::string(iso) : digits);
}

}  // namespace orvik::project
