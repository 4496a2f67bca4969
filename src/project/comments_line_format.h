#pragma once
// The one-line forms of the comment file: the task line that opens a thread,
// the older plain header and status lines, and the reply header, read with
// the lenient grammar and written in the one form the writer uses; and the
// display date "YYYY-MM-DD HH:MM" they carry.
#include <optional>
#include <string>
#include <string_view>

#include "project/comments_model.h"

namespace orvik::project::comments_detail {

// What a header line says. Dates are converted to ISO.
struct HeaderFields {
  bool resolved = false;
  std::string author;
  std::string created;
  std::optional<std::string> stage;
  std::optional<std::string> file;
  std::optional<std::string> resolved_by;
  std::optional<std::string> resolved_at;
};

// How backslashes in a name are read.
enum class NameEscapes { honoured, ignored };

// What a header line says, as pieces of the line: names as written, dates in
// the display form. Only what the line holds is set.
struct HeaderSpans {
  bool resolved = false;
  NameEscapes escapes = NameEscapes::honoured;
  std::string_view author;
  std::string_view created;
  std::optional<std::string_view> stage;
  std::optional<std::string_view> file;
  std::optional<std::string_view> resolved_by;
  std::optional<std::string_view> resolved_at;
};

// Each reads one trimmed line with its id comments removed. Names from before
// escaping existed may hold a backslash right before the closing "**"; when
// the escaped reading fails, the line is read again with backslashes as text.
std::optional<HeaderFields> read_task_line(std::string_view line);
std::optional<HeaderFields> read_plain_header(std::string_view line);
// "- [x] resolved (by <name>, <date>)"; the part in brackets is optional.
std::optional<HeaderFields> read_plain_status(std::string_view line);
std::optional<HeaderFields> read_reply_header(std::string_view line);

// The task line and the reply header without copying out their texts; the
// spans point into `line`.
std::optional<HeaderSpans> read_task_line_spans(std::string_view line);
std::optional<HeaderSpans> read_reply_header_spans(std::string_view line);

// A name span as the header's fields hold it (trimmed, unescaped when the
// line was read with escapes), and a display date in the ISO form of
// _parse_date, each written over `out` so that its storage is reused.
void assign_name_text(std::string& out, std::string_view raw, NameEscapes escapes);
void assign_iso_date(std::string& out, std::string_view display);

// "YYYY-MM-DD HH:MM" with optional ":SS", and nothing else.
bool is_display_date(std::string_view text);

// The thread's task line and the reply's header line, each with its id
// comment and without a line feed.
std::string format_task_line(const Thread& thread);
std::string format_reply_header(const Reply& reply);

}  // namespace orvik::project::comments_detail
