#include "project/comments_reader.h"

#include <vector>

#include "core/errors.h"
#include "core/logging.h"
#include "core/quoting.h"
#include "core/read_only_file.h"
#include "core/utf8.h"
#include "core/unicode_text.h"
#include "project/comments_document.h"
#include "project/comments_escapes.h"
#include "project/comments_id_comments.h"
#include "project/comments_legacy.h"
#include "project/comments_line_format.h"
#include "project/comments_text.h"
#include "project/project_files.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace comments_detail {

namespace {

using Visit = std::function<void(const Thread&)>;

bool starts_quote(std::string_view line) { return line.starts_with('>'); }

// _derive_id_from_iso written over `out`.
void assign_derived_id(std::string& out, char kind, std::string_view iso) {
  out.assign(1, kind).append("-");
  const std::size_t prefix = out.size();
  for (const char c : iso) {
    if (c >= '0' && c <= '9') out += c;
  }
  if (out.size() == prefix) out.append(iso);
}

void assign_optional(std::optional<std::string>& out, const std::optional<std::string_view>& text) {
  if (!text) {
    out.reset();
  } else if (out) {
    out->assign(*text);
  } else {
    out.emplace(*text);
  }
}

// Reads the sections between separator lines as the whole-file reader does
// (see parse_section in comments_document.cpp), into one thread whose
// strings keep their storage from one thread to the next. The task-line
// form, which the writer writes, is read here; a section in any other form
// goes to the whole-file reader's own section parser.
class ThreadReader {
 public:
  explicit ThreadReader(const Visit& visit) : visit_(visit) {}

  std::size_t threads() const { return threads_; }
  std::size_t others() const { return others_; }

  // One section: its text, without the line feed that ends its last line,
  // and that text's lines as the caller has already found them.
  void section(std::string_view text, Lines lines) {
    if (text.empty()) return;
    const Lines piece = strip_empty_lines(lines);
    if (all_blank(piece)) return;
    if (read_task_section(piece)) {
      ++threads_;
      visit_(thread_);
    } else if (auto entry = parse_thread_section(text)) {
      ++threads_;
      visit_(entry->thread);
    } else {
      ++others_;
    }
  }

 private:
  bool read_task_section(Lines lines) {
    std::size_t first = 0;
    while (first < lines.size() && !core::has_visible_text(lines[first])) ++first;
    if (first == lines.size()) return false;
    const PulledSpans header = pull_id_comments(core::trim_white_space(lines[first]), scratch_);
    const auto fields = read_task_line_spans(header.rest);
    if (!fields) return false;

    Thread& thread = thread_;
    assign_iso_date(thread.created, fields->created);
    if (header.id) {
      thread.id.assign(*header.id);
    } else {
      assign_derived_id(thread.id, 'c', thread.created);
    }
    assign_name_text(thread.author, fields->author, fields->escapes);
    assign_optional(thread.stage, fields->stage);
    assign_optional(thread.file, fields->file);
    // A resolution segment on an open task line is ignored.
    thread.status = fields->resolved ? CommentStatus::resolved : CommentStatus::open;
    if (fields->resolved && fields->resolved_by) {
      if (!thread.resolved_by) thread.resolved_by.emplace();
      assign_name_text(*thread.resolved_by, *fields->resolved_by, fields->escapes);
    } else {
      thread.resolved_by.reset();
    }
    if (fields->resolved && fields->resolved_at) {
      if (!thread.resolved_at) thread.resolved_at.emplace();
      assign_iso_date(*thread.resolved_at, *fields->resolved_at);
    } else {
      thread.resolved_at.reset();
    }
    read_body_and_replies(lines.subspan(first + 1));
    return true;
  }

  // Body lines and reply blocks, from the first line after the header.
  void read_body_and_replies(Lines lines) {
    std::size_t i = 0;
    while (i < lines.size() && !core::has_visible_text(lines[i])) ++i;
    body_lines_.clear();
    replies_ = 0;
    while (i < lines.size()) {
      if (!starts_quote(lines[i])) {
        body_lines_.push_back(lines[i++]);
        continue;
      }
      std::size_t end = i;
      while (end < lines.size() && starts_quote(lines[end])) ++end;
      read_reply(lines.subspan(i, end - i));
      i = end;
    }
    thread_.replies.resize(replies_);

    joined_.clear();
    for (std::size_t k = 0; k < body_lines_.size(); ++k) {
      if (k > 0) joined_ += '\n';
      joined_ += body_lines_[k];
    }
    const std::string_view trimmed = core::trim_white_space(joined_);
    std::string& body = thread_.body;
    body.clear();
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = trimmed.find('\n', start);
      if (start > 0) body += '\n';
      body += unescape_body_line(trimmed.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  // A quote block that reads as a reply becomes the next reply; any other is
  // left out.
  void read_reply(Lines block) {
    quoted_.clear();
    for (std::string_view line : block) quoted_.push_back(line.substr(line.starts_with("> ") ? 2 : 1));
    const PulledSpans header = pull_id_comments(core::trim_white_space(quoted_.front()), scratch_);
    const auto fields = read_reply_header_spans(header.rest);
    if (!fields) return;
    if (thread_.replies.size() <= replies_) thread_.replies.emplace_back();
    Reply& reply = thread_.replies[replies_];
    assign_name_text(reply.author, fields->author, fields->escapes);
    assign_iso_date(reply.created, fields->created);

    std::optional<std::string_view> later_id;
    joined_.clear();
    bool any = false;
    for (std::size_t i = 1; i < quoted_.size(); ++i) {
      const std::string_view line = quoted_[i];
      if (core::has_visible_text(line)) {
        const PulledSpans pulled = pull_id_comments(line, scratch_);
        if (!later_id) later_id = pulled.id;
        if (pulled.rest.empty()) continue;
        if (any) joined_ += '\n';
        append_unescaped_reply_line(joined_, pulled.rest);
      } else if (any) {
        joined_ += '\n';
      }
      any = true;
    }
    reply.body.assign(core::trim_white_space(joined_));
    if (header.id) {
      reply.id.assign(*header.id);
    } else if (later_id) {
      reply.id.assign(*later_id);
    } else {
      assign_derived_id(reply.id, 'r', reply.created);
    }
    reply.parent.assign(thread_.id);
    ++replies_;
  }

  const Visit& visit_;
  Thread thread_;
  std::size_t replies_ = 0;
  std::size_t threads_ = 0;
  std::size_t others_ = 0;
  std::vector<std::string_view> body_lines_;
  std::vector<std::string_view> quoted_;
  std::string scratch_;
  std::string joined_;
};

// Sections not read as threads.
std::size_t read_sections(std::string_view text, const Visit& visit, std::size_t& threads) {
  ThreadReader reader(visit);
  // Each line is found once: the section's lines are gathered on the way to
  // its separator.
  std::vector<std::string_view> lines;
  std::size_t section_begin = 0;
  std::size_t line_begin = 0;
  for (;;) {
    std::size_t line_end = text.find('\n', line_begin);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view line = text.substr(line_begin, line_end - line_begin);
    if (is_separator_line(line)) {
      if (line_begin > section_begin)
        reader.section(text.substr(section_begin, line_begin - 1 - section_begin), lines);
      lines.clear();
      section_begin = line_end + 1;
    } else {
      lines.push_back(line);
    }
    if (line_end == text.size()) break;
    line_begin = line_end + 1;
  }
  if (section_begin < text.size()) reader.section(text.substr(section_begin), lines);
  threads = reader.threads();
  return reader.others();
}

// Every thread to `visit`; how many sections are not threads.
std::size_t for_each_thread_counted(std::string raw_text, const Visit& visit) {
  const std::string text = normalize_text(std::move(raw_text));
  std::size_t threads = 0;
  const std::size_t others = read_sections(text, visit, threads);
  if (threads > 0 || !core::has_visible_text(text)) return others;
  // No section reads as a thread: the oldest layout, as the whole-file reader
  // falls back to it.
  const std::vector<std::string_view> lines = split_at(text, '\n');
  const CommentsDocument legacy = parse_legacy_form(lines);
  std::size_t kept = 0;
  for (const Entry& entry : legacy.entries) {
    if (const auto* thread = std::get_if<ThreadEntry>(&entry)) {
      visit(thread->thread);
    } else {
      ++kept;
    }
  }
  return count_threads(legacy) > 0 ? kept : others;
}

}  // namespace

}  // namespace comments_detail

void for_each_thread(const fs::path& project_dir, const std::function<void(const Thread&)>& visit,
                     const std::function<void(std::size_t)>& sized) {
  const fs::path path = bookkeeping_file(project_dir, COMMENTS_FILENAME);
  if (!fs::is_regular_file(path)) return;
  // Read at its size in one piece: a file of megabytes read in growing
  // steps would copy and touch twice the memory.
  std::string text = core::ReadOnlyFile::open(path)->read_all();
  if (const auto fault = core::find_utf8_fault(text)) throw core::InvalidInputError(fault->message);
  if (sized) sized(text.size());
  const std::size_t others = comments_detail::for_each_thread_counted(std::move(text), visit);
  if (others > 0) {
    core::get_logger("comments_model")
        ->debug("{} section(s) of {} are not threads and stay as written", others, core::quote_value(path.string()));
  }
}

}  // namespace orvik::project
