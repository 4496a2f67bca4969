/*
 * Reads the layout in which each thread or reply is a YAML header between "---" lines followed by
 * its body. parse_legacy_form walks from one delimiter to the next, turns headers into threads and
 * replies through LegacyHeader, and hangs each reply on a thread read before it. A document that
 * does not fit is kept as escaped text in its place, so the result can be written in the current
 * form.
 */
#include "project/comments_legacy.h"

#include <unordered_map>

#include "core/dates.h"
#include "core/errors.h"
#include "core/unicode_text.h"
#include "core/yaml_text.h"
#include "core/yaml_value.h"
#include "project/comments_line_format.h"

namespace orvik::project::comments_detail {

namespace {

// Header values as text. A list or mapping where text belongs, or a time
// that cannot be written as a display date, makes the document unusable:
// written back, it would not read as a thread again.
class LegacyHeader {
 public:
  // Holds a reference, so the mapping has to outlive this object.
  explicit LegacyHeader(const core::Mapping& meta) : meta_(meta) {}

  // Once a bad value clears the flag it stays cleared, so a caller can read all its fields first
  // and ask once at the end.
  bool usable() const { return usable_; }

  std::optional<std::string> text(std::string_view key) {
    const core::Value* value = meta_.find(key);
    // A missing key and a null value are alike and do no harm here; required_text is what turns
    // them into a failure.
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
    if (value->kind() == core::Value::Kind::date_time) return detail::_iso_z(value->as_date_time());
    if (value->kind() == core::Value::Kind::date) {
      // A date without a time is taken as midnight UTC.
      return core::format_date(value->as_date()) + "T00:00:00Z";
    }
    auto raw = text(key);
    if (!raw) return std::nullopt;
    // Text with a "T" is taken as ISO already; otherwise "2024-01-02 10:30" becomes
    // "2024-01-02T10:30:00Z".
    std::string iso = raw->find('T') != std::string::npos ? *raw : detail::_parse_date(*raw);
    // The check formats the value as the writer would: "yesterday" passes through both conversions
    // unchanged, lacks the date shape and makes the header unusable.
    if (is_display_date(detail::_format_date(iso))) return iso;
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
  // An unknown status refuses the document just as a bad field does. The optional fields may be
  // missing, but a malformed one still refuses it.
  if (!header.usable() || !status) return std::nullopt;
  thread.status = *status;
  thread.body = std::move(body);
  return thread;
}

std::optional<Reply> legacy_reply(const core::Mapping& meta, std::string body) {
  LegacyHeader header(meta);
  Reply reply;
  reply.id = header.required_text("id");
  // The parent is just recorded here; parse_legacy_form looks up whether such a thread exists.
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
    // An empty header is an empty mapping, not a failure, so an empty block at the top can still
    // pass as front matter.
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

// Unlike the thread separator, a document's "---" may stand indented.
bool is_delimiter(std::string_view line) { return core::trim_white_space(line) == "---"; }

}  // namespace

CommentsDocument parse_legacy_form(Lines lines) {
  CommentsDocument doc;
  // Holds positions in doc.entries rather than pointers, since the vector moves its entries as it
  // grows. When two threads share an id, later replies go to the second.
  std::unordered_map<std::string, std::size_t> entry_of_id;

  std::size_t open = 0;
  while (open < lines.size() && !is_delimiter(lines[open])) ++open;
  const Lines preface = strip_empty_lines(lines.first(open));
  if (!all_blank(preface)) doc.entries.emplace_back(join_lines(preface));

  while (open < lines.size()) {
    std::size_t close = open + 1;
    while (close < lines.size() && !is_delimiter(lines[close])) ++close;
    // A header that is not closed leaves no way to tell where its body starts, so everything from
    // its opening line on is kept as text.
    if (close == lines.size()) {
      doc.entries.emplace_back(kept_legacy_text(lines.subspan(open)));
      break;
    }
    // The body runs up to the next delimiter, which then opens the following document. A "---"
    // line within a body therefore ends it.
    std::size_t next = close + 1;
    while (next < lines.size() && !is_delimiter(lines[next])) ++next;
    const Lines header_lines = lines.subspan(open + 1, close - open - 1);
    const Lines body_lines = lines.subspan(close + 1, next - close - 1);
    const std::string body(core::trim_white_space(join_lines(body_lines)));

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
        // A reply that comes before its thread, or names an unknown parent, finds nothing here and
        // is kept as text.
        const auto parent = reply ? entry_of_id.find(reply->parent) : entry_of_id.end();
        if (parent != entry_of_id.end()) {
          // The map records positions of threads alone, so the entry is sure to hold a
          // ThreadEntry.
          std::get<ThreadEntry>(doc.entries[parent->second]).thread.replies.push_back(*reply);
          used = true;
        }
      } else if (open == 0 && kind == nullptr) {
        if (!all_blank(header_lines)) doc.front_matter = join_lines(header_lines);
        if (!body.empty()) doc.entries.emplace_back(join_lines(strip_empty_lines(body_lines)));
        used = true;
      }
    }
    // Keeps the document from its opening "---" up to the next document, header and body together.
    if (!used) doc.entries.emplace_back(kept_legacy_text(lines.subspan(open, next - open)));
    open = next;
  }
  return doc;
}

}  // namespace orvik::project::comments_detail
