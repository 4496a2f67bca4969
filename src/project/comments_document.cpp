/*
 * Turns the text of a comment file into threads and leftover text, and writes them back out.
 * parse_document normalizes the text, cuts it into lines and hands them to parse_current_form,
 * which splits at separator lines and tries each piece as a thread; a piece that fails becomes
 * front matter or is kept as text in its place. If that finds no thread, the legacy reader gets
 * the same lines. Lines are views into the normalized string, while the results own their text.
 * format_section writes the escapes that the readers here take off, so both directions have to
 * change together.
 */
#include "project/comments_document.h"

#include "core/errors.h"
#include "core/unicode_text.h"
#include "core/yaml_text.h"
#include "core/yaml_value.h"
#include "project/comments_escapes.h"
#include "project/comments_id_comments.h"
#include "project/comments_legacy.h"
#include "project/comments_line_format.h"
#include "project/comments_text.h"

namespace orvik::project::comments_detail {

namespace {

bool starts_quote(std::string_view line) { return line.starts_with('>'); }

// The block must hold at least one line and each line must start with ">", as
// read_body_and_replies ensures: the first line is read without a check and one character is cut
// from each. The first line has to be a reply header, or the block is refused as a whole.
std::optional<Reply> parse_reply_block(Lines block, const std::string& parent) {
  std::vector<std::string_view> lines;
  for (std::string_view line : block) {
    if (line.starts_with("> ")) {
      lines.push_back(line.substr(2));
    } else {
      lines.push_back(line.substr(1));
    }
  }
  const PulledLine header = pull_id_comments(core::trim_white_space(lines.front()));
  std::optional<HeaderFields> fields = read_reply_header(header.rest);
  if (!fields) return std::nullopt;

  std::optional<std::string> later_id;
  std::vector<std::string> kept;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!core::has_visible_text(lines[i])) {
      kept.emplace_back();
      continue;
    }
    PulledLine pulled = pull_id_comments(lines[i]);
    // The first id found below the header serves when the header has none; the comments are cut
    // from the text either way.
    if (!later_id) later_id = pulled.id;
    if (!pulled.rest.empty()) kept.push_back(unescape_reply_line(pulled.rest));
  }
  std::string body;
  for (std::size_t i = 0; i < kept.size(); ++i) body += (i > 0 ? "\n" : "") + kept[i];

  Reply reply;
  reply.id = header.id  ? *header.id
             : later_id ? *later_id
                        : detail::_derive_id_from_iso("r", fields->created);
  reply.parent = parent;
  reply.author = std::move(fields->author);
  reply.created = std::move(fields->created);
  reply.body = std::string(core::trim_white_space(body));
  return reply;
}

// Body lines and reply blocks, from the first line after the header(s).
void read_body_and_replies(Lines lines, ThreadEntry& entry) {
  std::size_t i = 0;
  while (i < lines.size() && !core::has_visible_text(lines[i])) ++i;
  std::vector<std::string_view> body_lines;
  while (i < lines.size()) {
    if (!starts_quote(lines[i])) {
      body_lines.push_back(lines[i++]);
      continue;
    }
    // Adjacent quote lines form one block, so two replies need a line without ">" between them.
    std::size_t end = i;
    while (end < lines.size() && starts_quote(lines[end])) ++end;
    const Lines block = lines.subspan(i, end - i);
    if (auto reply = parse_reply_block(block, entry.thread.id)) {
      entry.thread.replies.push_back(std::move(*reply));
    } else {
      // The count of replies so far is the block's place: after two replies it is 2, and
      // format_section writes it before the third reply, or at the end if there is none.
      entry.kept_blocks.push_back({entry.thread.replies.size(), join_lines(block)});
    }
    i = end;
  }
  std::string body;
  const std::string joined = join_lines(body_lines);
  // Trimming first may already take the guard space off the first line. unescape_body_line leaves
  // a ">" without a space before it alone, so " > a" still reads as "> a".
  const auto trimmed = split_at(core::trim_white_space(joined), '\n');
  for (std::size_t k = 0; k < trimmed.size(); ++k) {
    body += (k > 0 ? "\n" : "");
    body += unescape_body_line(trimmed[k]);
  }
  entry.thread.body = std::move(body);
}

Thread thread_from_header(const HeaderFields& fields, const std::optional<std::string>& id) {
  Thread thread;
  thread.created = fields.created;
  // Without an id comment the id is derived from the creation time.
  thread.id = id ? *id : detail::_derive_id_from_iso("c", thread.created);
  thread.author = fields.author;
  thread.stage = fields.stage;
  thread.file = fields.file;
  return thread;
}

std::optional<ThreadEntry> parse_section(Lines lines) {
  std::size_t first = 0;
  while (first < lines.size() && !core::has_visible_text(lines[first])) ++first;
  if (first == lines.size()) return std::nullopt;
  const PulledLine header = pull_id_comments(core::trim_white_space(lines[first]));

  if (const auto fields = read_task_line(header.rest)) {
    ThreadEntry entry{thread_from_header(*fields, header.id), {}};
    if (fields->resolved) {
      // A resolution segment on an open task line is ignored.
      entry.thread.status = CommentStatus::resolved;
      entry.thread.resolved_by = fields->resolved_by;
      entry.thread.resolved_at = fields->resolved_at;
    }
    read_body_and_replies(lines.subspan(first + 1), entry);
    return entry;
  }

  const auto fields = read_plain_header(header.rest);
  if (!fields) return std::nullopt;
  std::optional<std::string> id = header.id;
  HeaderFields status;
  std::size_t next = first + 1;
  // A line after a plain header has to be a status line, or the section is refused. A header with
  // nothing after it reads as an open thread.
  if (next < lines.size()) {
    auto status_line = read_plain_status(core::trim_white_space(lines[next]));
    if (!status_line) return std::nullopt;
    status = std::move(*status_line);
    ++next;
  }
  // The old layout put the thread's id comment on the line after the status.
  // A quote line there is a reply; text beside the comment opens the body.
  std::vector<std::string_view> rest(lines.begin() + static_cast<std::ptrdiff_t>(next), lines.end());
  // Declared out here because rest.front() may come to view id_line.rest, which has to live until
  // read_body_and_replies is done.
  PulledLine id_line;
  if (!rest.empty() && !starts_quote(rest.front()) && has_id_comment(rest.front())) {
    id_line = pull_id_comments(rest.front());
    if (!id) id = id_line.id;
    if (!core::has_visible_text(id_line.rest)) {
      rest.erase(rest.begin());
    } else {
      rest.front() = id_line.rest;
    }
  }
  ThreadEntry entry{thread_from_header(*fields, id), {}};
  if (status.resolved) {
    entry.thread.status = CommentStatus::resolved;
    entry.thread.resolved_by = status.resolved_by;
    entry.thread.resolved_at = status.resolved_at;
  }
  read_body_and_replies(rest, entry);
  return entry;
}

// Byte-order marks opening a section (a thread pasted from a Windows file)
// are read past, so that thread shows; writing it anew drops them.
std::optional<ThreadEntry> parse_piece(Lines piece) {
  if (piece.empty() || !piece.front().starts_with("\xef\xbb\xbf")) return parse_section(piece);
  std::vector<std::string_view> lines(piece.begin(), piece.end());
  lines.front() = skip_byte_order_marks(lines.front());
  return parse_section(lines);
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
  // Taken before the last piece is added: two pieces by now mean two separators, and an empty
  // first piece means that the text opens with one. For the lines "---", "a: 1", "---", "x" the
  // pieces so far are an empty one and "a: 1", so piece 1 is closed front matter.
  const bool closed_front_matter = pieces.size() >= 2 && pieces.front().empty();
  pieces.push_back(lines.subspan(begin));
  doc.entries.reserve(pieces.size());

  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const Lines piece = strip_empty_lines(pieces[p]);
    if (all_blank(piece)) continue;
    // The thread reading comes first, so a thread between the first two separators is not taken
    // for front matter.
    if (auto entry = parse_piece(piece)) {
      doc.entries.emplace_back(std::move(*entry));
      continue;
    }
    // Obsidian keeps a note's properties in a YAML block at the very top.
    if (p == 1 && closed_front_matter && reads_as_front_matter(join_lines(pieces[p]))) {
      doc.front_matter = join_lines(pieces[p]);
      continue;
    }
    // Kept text keeps its bytes, byte-order marks included: dropping a mark
    // can turn the line behind it into a separator or a thread's first line.
    std::string kept = join_lines(piece);
    if (!core::has_visible_text(skip_byte_order_marks(kept))) continue;
    doc.entries.emplace_back(std::move(kept));
  }
  return doc;
}

void append_quoted_body(std::string& out, std::string_view body) {
  for (std::string_view line : split_line_breaks(body)) {
    if (line.empty()) {
      // An empty line still needs its ">": a bare line feed would end the quote block, and the
      // text after it would be read apart from this reply.
      out += ">\n";
    } else {
      out += "> " + escape_reply_line(line) + "\n";
    }
  }
}

}  // namespace

std::size_t count_threads(const CommentsDocument& doc) {
  std::size_t count = 0;
  for (const Entry& entry : doc.entries) count += std::holds_alternative<ThreadEntry>(entry);
  return count;
}

CommentsDocument parse_document(std::string raw_text) {
  // This string has to outlive both readers, since every line is a view into it.
  const std::string text = normalize_text(std::move(raw_text));
  const std::vector<std::string_view> lines = split_at(text, '\n');
  CommentsDocument current = parse_current_form(lines);
  if (count_threads(current) > 0 || !core::has_visible_text(text)) return current;
  CommentsDocument legacy = parse_legacy_form(lines);
  // When the legacy form gives no thread either, the first result is returned, with the unread
  // text among its entries.
  return count_threads(legacy) > 0 ? legacy : current;
}

std::string format_section(const ThreadEntry& entry) {
  const Thread& thread = entry.thread;
  std::string out = format_task_line(thread) + "\n\n";
  for (std::string_view line : split_line_breaks(thread.body)) out += escape_body_line(line) + "\n";

  const auto append_block = [&](const KeptBlock& block) { out += "\n" + block.text + "\n"; };
  for (std::size_t i = 0; i < thread.replies.size(); ++i) {
    for (const KeptBlock& block : entry.kept_blocks) {
      if (block.before_reply == i) append_block(block);
    }
    const Reply& reply = thread.replies[i];
    out += "\n" + format_reply_header(reply) + "\n";
    append_quoted_body(out, reply.body);
  }
  // Using ">=" also writes a block whose place lies past the last reply, so none is lost when the
  // thread has fewer replies than when it was read.
  for (const KeptBlock& block : entry.kept_blocks) {
    if (block.before_reply >= thread.replies.size()) append_block(block);
  }
  return out;
}

// Separator lines inside the section are not looked for, so the caller has to pass a single
// section. Its text is not normalized here, as parse_document does with a whole file.
std::optional<ThreadEntry> parse_thread_section(std::string_view section) {
  const std::vector<std::string_view> lines = split_at(section, '\n');
  const Lines piece = strip_empty_lines(lines);
  if (all_blank(piece)) return std::nullopt;
  return parse_piece(piece);
}

std::string format_document(const CommentsDocument& doc, std::vector<SectionSpan>* spans) {
  std::string out;
  if (doc.front_matter) out = "---\n" + *doc.front_matter + "\n---\n" + (doc.entries.empty() ? "" : "\n");
  for (std::size_t i = 0; i < doc.entries.size(); ++i) {
    if (i > 0) out += THREAD_JOINER;
    if (const auto* entry = std::get_if<ThreadEntry>(&doc.entries[i])) {
      // Measured after the joiner, so a span covers the thread's own bytes and not the separator
      // before it. Spans are appended to what the vector already holds.
      const std::size_t begin = out.size();
      out += format_section(*entry);
      if (spans != nullptr) spans->push_back({entry->thread.id, begin, out.size()});
    } else {
      // A mark opening the file is not read as text, so kept text that opens
      // with one and comes first starts on the second line.
      const std::string& kept = std::get<std::string>(doc.entries[i]);
      if (out.empty() && kept.starts_with("\xef\xbb\xbf")) out += '\n';
      out += kept + "\n";
    }
  }
  return out;
}

}  // namespace orvik::project::comments_detail
