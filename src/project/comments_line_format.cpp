/*
 * Reads and writes the single-line headers of threads and replies, and converts between ISO and
 * display dates. A Cursor moves along the line; the take_ functions read one part each, and the
 * match_ functions chain them into one kind of line. read_line_spans runs a matcher with name
 * escapes honoured and then, if that fails, with them ignored; read_line turns the views it gets
 * into owned, unescaped fields. Id comments have to be pulled from a line before it comes here,
 * because the matchers accept nothing but white space after the last part.
 */
#include "project/comments_line_format.h"

#include <algorithm>

#include "core/unicode_text.h"
#include "project/comments_escapes.h"
#include "project/comments_text.h"

namespace orvik::project {

namespace comments_detail {

namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}

  std::string_view text() const { return text_; }
  std::size_t pos() const { return pos_; }
  void reset(std::size_t pos) { pos_ = pos; }
  bool at_end() const { return pos_ >= text_.size(); }
  // The zero character stands for the end, so callers can compare without a check of their own.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  bool literal(std::string_view word) {
    // Clamped because substr throws when the position lies past the end. On a mismatch the
    // position stays where it was.
    if (!text_.substr(std::min(pos_, text_.size())).starts_with(word)) return false;
    pos_ += word.size();
    return true;
  }
  void optional_spaces() { pos_ = core::skip_white_space(text_, pos_); }
  // One or more white-space characters.
  bool spaces() {
    const std::size_t start = pos_;
    pos_ = core::skip_white_space(text_, pos_);
    return pos_ > start;
  }
  bool rest_is_blank() {
    // Moves past the white space even when text follows, so a caller that wants to try something
    // else has to reset first.
    pos_ = core::skip_white_space(text_, pos_);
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
  // 16 is the length of the shape below, so the loop can index without further checks. Digits are
  // checked for place and not for value: a month of 99 passes.
  if (p + 16 > s.size()) return std::nullopt;
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd";
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool ok = kShape[i] == 'd' ? is_digit(s[p + i]) : s[p + i] == kShape[i];
    if (!ok) return std::nullopt;
  }
  std::size_t end = p + 16;
  // Seconds are taken when both digits are there. After "10:30:5" the date ends at the minutes and
  // ":5" is left over, which makes a matcher that expects the end of the line refuse it.
  if (end + 3 <= s.size() && s[end] == ':' && is_digit(s[end + 1]) && is_digit(s[end + 2])) {
    end += 3;
  }
  c.reset(end);
  return s.substr(p, end - p);
}

std::string name_text(std::string_view raw, NameEscapes escapes) {
  std::string out;
  assign_name_text(out, raw, escapes);
  return out;
}

std::optional<std::string> optional_text(const std::optional<std::string_view>& text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// "**", a name, "**".
std::optional<std::string_view> take_bold_name(Cursor& c, NameEscapes escapes) {
  if (!c.literal("**")) return std::nullopt;
  const std::string_view s = c.text();
  const std::size_t start = c.pos();
  std::size_t i = start;
  while (i < s.size() && s[i] != '*') {
    // Stepping over both characters keeps an escaped "*" from ending the name.
    const bool escape_pair = escapes == NameEscapes::honoured && s[i] == '\\' &&
                             i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '*');
    i += escape_pair ? 2 : 1;
  }
  // An empty name is refused, which is why bold_name_text writes a space for one.
  if (i == start) return std::nullopt;
  c.reset(i);
  // The name ended at the first unescaped "*", so a single star inside it fails here.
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
  // The function gives the length in bytes, which may be more than one; the counter counts
  // characters.
  while (const std::size_t n = core::white_space_length(s, name_start)) {
    name_start += n;
    ++space_count;
  }
  if (space_count == 0) return false;
  // Works on a cursor of its own, so a comma that does not fit leaves `c` where it was.
  const auto tail_date = [&](std::size_t comma) -> std::optional<std::string_view> {
    Cursor tail(s, core::skip_white_space(s, comma + 1));
    auto found = take_date(tail);
    if (!found || !tail.literal(suffix) || !tail.rest_is_blank()) return std::nullopt;
    return found;
  };
  // Tries the commas from left to right, since a name may hold some itself: in "a, b, 2024-01-02
  // 10:30" no date follows the first comma, so the name is "a, b". Starting one past the name's
  // start asks for at least one character.
  for (std::size_t comma = s.find(',', name_start + 1); comma != std::string_view::npos;
       comma = s.find(',', comma + 1)) {
    if (auto found = tail_date(comma)) {
      resolver = s.substr(name_start, comma - name_start);
      date = *found;
      // The tail was checked up to the end of the line, so nothing is left to read.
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

// "[", a space, "x" or "X", "]".
bool take_mark(Cursor& c, bool& resolved) {
  if (!c.literal("[")) return false;
  const char mark = c.peek();
  if (mark != ' ' && mark != 'x' && mark != 'X') return false;
  c.reset(c.pos() + 1);
  // Set before the closing "]" is checked, so the value counts just when the function returns
  // true.
  resolved = mark != ' ';
  return c.literal("]");
}

// "**author** · <date>"
bool take_author_and_date(Cursor& c, NameEscapes escapes, HeaderSpans& out) {
  const auto author = take_bold_name(c, escapes);
  if (!author || !c.spaces() || !c.literal("·") || !c.spaces()) return false;
  const auto date = take_date(c);
  // Both fields are set after the whole part has matched, so a failure leaves `out` as it was.
  if (!date) return false;
  out.author = *author;
  out.created = *date;
  return true;
}

// Optional " · stage: `…`" or " · file: `…`".
void take_code_segment(Cursor& c, std::string_view label, std::optional<std::string_view>& out) {
  const std::size_t start = c.pos();
  if (c.spaces() && c.literal("·") && c.spaces() && c.literal(label)) {
    c.optional_spaces();
    if (c.literal("`")) {
      const std::size_t close = c.text().find('`', c.pos());
      // An empty pair of backticks is not a segment.
      if (close != std::string_view::npos && close > c.pos()) {
        out = c.text().substr(c.pos(), close - c.pos());
        c.reset(close + 1);
        return;
      }
    }
  }
  // Going back lets the next optional part start from the same place. A malformed segment is thus
  // not skipped: the check for the end of the line meets it and refuses the line.
  c.reset(start);
}

// Optional " · resolved by <name>, <date>" up to the end of the line.
bool take_resolution(Cursor& c, HeaderSpans& out) {
  const std::size_t start = c.pos();
  std::string_view resolver;
  std::string_view date;
  if (c.spaces() && c.literal("·") && c.spaces() && c.literal("resolved") && c.spaces() &&
      c.literal("by") && take_resolver(c, "", resolver, date)) {
    out.resolved_by = resolver;
    out.resolved_at = date;
    return true;
  }
  c.reset(start);
  return false;
}

bool match_task_line(std::string_view line, NameEscapes escapes, HeaderSpans& out) {
  Cursor c(line);
  if (!c.literal("-") || !c.spaces() || !take_mark(c, out.resolved) || !c.spaces()) return false;
  if (!take_author_and_date(c, escapes, out)) return false;
  // The order is fixed, stage before file before resolution, and format_task_line writes them in
  // the same order.
  take_code_segment(c, "stage:", out.stage);
  take_code_segment(c, "file:", out.file);
  // A resolution reaches the end of the line by itself; without one, the rest has to be blank.
  return take_resolution(c, out) || c.rest_is_blank();
}

bool match_plain_header(std::string_view line, NameEscapes escapes, HeaderSpans& out) {
  Cursor c(line);
  if (!take_author_and_date(c, escapes, out)) return false;
  take_code_segment(c, "stage:", out.stage);
  take_code_segment(c, "file:", out.file);
  return c.rest_is_blank();
}

// The escapes parameter is unused but has to be there for the function to fit LineMatcher.
bool match_plain_status(std::string_view line, NameEscapes, HeaderSpans& out) {
  Cursor c(line);
  if (!c.literal("-") || !c.spaces() || !take_mark(c, out.resolved) || !c.spaces() ||
      !c.literal("resolved")) {
    return false;
  }
  const std::size_t start = c.pos();
  std::string_view resolver;
  std::string_view date;
  if (c.spaces() && c.literal("(by") && take_resolver(c, ")", resolver, date)) {
    out.resolved_by = resolver;
    out.resolved_at = date;
    return true;
  }
  // A bare "resolved" is enough. If "(by" follows but does not read, going back here makes the
  // blank check fail and the line is refused.
  c.reset(start);
  return c.rest_is_blank();
}

bool match_reply_header(std::string_view line, NameEscapes escapes, HeaderSpans& out) {
  Cursor c(line);
  return take_author_and_date(c, escapes, out) && c.rest_is_blank();
}

using LineMatcher = bool (*)(std::string_view, NameEscapes, HeaderSpans&);

std::optional<HeaderSpans> read_line_spans(LineMatcher matcher, std::string_view line) {
  // The second pass catches names written without escapes. In "**a\**" the first pass takes "\*"
  // as a pair and misses the closing stars; the second reads the name as "a\".
  for (const NameEscapes escapes : {NameEscapes::honoured, NameEscapes::ignored}) {
    // Fresh for each pass, since a failed match may have filled some fields already.
    HeaderSpans spans;
    spans.escapes = escapes;
    if (matcher(line, escapes, spans)) return spans;
  }
  return std::nullopt;
}

std::optional<HeaderFields> read_line(LineMatcher matcher, std::string_view line) {
  const auto spans = read_line_spans(matcher, line);
  if (!spans) return std::nullopt;
  HeaderFields fields;
  fields.resolved = spans->resolved;
  // A status line has no author and no creation date, so those views can be empty and the fields
  // keep their defaults.
  if (!spans->author.empty()) fields.author = name_text(spans->author, spans->escapes);
  if (!spans->created.empty()) fields.created = detail::_parse_date(spans->created);
  fields.stage = optional_text(spans->stage);
  fields.file = optional_text(spans->file);
  if (spans->resolved_by) fields.resolved_by = name_text(*spans->resolved_by, spans->escapes);
  if (spans->resolved_at) fields.resolved_at = detail::_parse_date(*spans->resolved_at);
  return fields;
}

}  // namespace

void assign_name_text(std::string& out, std::string_view raw, NameEscapes escapes) {
  // Trimming comes before unescaping, so the space written for an empty name is gone and white
  // space produced by an escape stays, such as the line break from "<br>".
  const std::string_view trimmed = core::trim_white_space(raw);
  if (escapes == NameEscapes::honoured) {
    unescape_name(out, trimmed);
  } else {
    out.assign(trimmed);
  }
}

std::optional<HeaderFields> read_task_line(std::string_view line) {
  return read_line(match_task_line, line);
}

std::optional<HeaderFields> read_plain_header(std::string_view line) {
  return read_line(match_plain_header, line);
}

std::optional<HeaderFields> read_plain_status(std::string_view line) {
  return read_line(match_plain_status, line);
}

std::optional<HeaderFields> read_reply_header(std::string_view line) {
  return read_line(match_reply_header, line);
}

// The spans view `line`, with names still escaped and dates in display form; assign_name_text and
// assign_iso_date convert them.
std::optional<HeaderSpans> read_task_line_spans(std::string_view line) {
  return read_line_spans(match_task_line, line);
}

std::optional<HeaderSpans> read_reply_header_spans(std::string_view line) {
  return read_line_spans(match_reply_header, line);
}

bool is_display_date(std::string_view text) {
  Cursor c(text);
  // Nothing may follow the date, not even white space.
  return take_date(c) && c.at_end();
}

std::string format_task_line(const Thread& thread) {
  const bool resolved = thread.status == CommentStatus::resolved;
  std::string out = resolved ? "- [x] " : "- [ ] ";
  out += "**" + bold_name_text(thread.author) + "** · " + detail::_format_date(thread.created);
  if (thread.stage && !thread.stage->empty()) out += " · stage: `" + *thread.stage + "`";
  if (thread.file && !thread.file->empty()) out += " · file: `" + *thread.file + "`";
  // The reader needs both a name and a date after "resolved by", so with one of them missing the
  // segment is left out and "[x]" alone carries the state.
  const bool resolution_known = thread.resolved_by && !thread.resolved_by->empty() &&
                                thread.resolved_at && !thread.resolved_at->empty();
  if (resolved && resolution_known) {
    out += " · resolved by " + escape_name(*thread.resolved_by) + ", " +
           detail::_format_date(*thread.resolved_at);
  }
  // The id goes last as a comment, which pull_id_comments removes before the line is matched.
  return out + " <!-- " + thread.id + " -->";
}

std::string format_reply_header(const Reply& reply) {
  return "> **" + bold_name_text(reply.author) + "** · " + detail::_format_date(reply.created) +
         " <!-- " + reply.id + " -->";
}

}  // namespace comments_detail

std::string detail::_format_date(std::string_view iso) {
  const std::size_t t = iso.find('T');
  // Text without a "T" is returned unchanged, as is a time without a ":" below.
  if (t == std::string_view::npos) return std::string(iso);
  std::string_view time = iso.substr(t + 1);
  // Cuts the time zone off without converting the time. "2024-01-02T10:30:45Z" leaves "10:30:45",
  // of which the hours and minutes are used, giving "2024-01-02 10:30".
  time = time.substr(0, time.find_first_of("Z+-"));
  const auto parts = comments_detail::split_at(time, ':');
  if (parts.size() < 2) return std::string(iso);
  return std::string(iso.substr(0, t)) + " " + std::string(parts[0]) + ":" + std::string(parts[1]);
}

std::string detail::_parse_date(std::string_view display) {
  std::string out;
  comments_detail::assign_iso_date(out, display);
  return out;
}

namespace comments_detail {

void assign_iso_date(std::string& out, std::string_view display) {
  const std::string_view text = core::trim_white_space(display);
  const std::size_t space = text.find(' ');
  // Text that already has a "T", or has no space to split at, is passed on trimmed but otherwise
  // as it is.
  if (text.find('T') != std::string_view::npos || space == std::string_view::npos) {
    out.assign(text);
    return;
  }
  // Hours, minutes and seconds: the first three parts split at ":".
  const std::string_view time = text.substr(space + 1);
  const std::size_t first = time.find(':');
  if (first == std::string_view::npos) {
    out.assign(text);
    return;
  }
  const std::size_t second = time.find(':', first + 1);
  out.assign(text.substr(0, space)).append("T");
  // A single ":" means that there are no seconds, so "10:30" becomes "10:30:00Z".
  if (second == std::string_view::npos) {
    out.append(time).append(":00Z");
    return;
  }
  // Anything from a third ":" on is dropped; without one, `third` is npos and the whole time is
  // taken.
  const std::size_t third = time.find(':', second + 1);
  out.append(time.substr(0, third)).append("Z");
}

}  // namespace comments_detail

}  // namespace orvik::project
