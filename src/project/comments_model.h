#pragma once
// Review threads of one project, all in `<project>/comments.md`: a Markdown
// file that people also read and edit by hand in Obsidian. Each thread opens
// with a task item, replies are blockquotes, threads are separated by "---"
// and every id rides in a trailing HTML comment. Every call re-reads the
// file and every change writes it through a temporary sibling and a rename:
// whole, or, while the file holds exactly what this process last wrote there,
// only the changed thread's section spliced between the unchanged bytes, or a
// new thread's section appended after them (the same bytes a whole rewrite
// gives). Nothing is locked: callers serialise
// changes to one project.
//
// The reader never fails on a hand-edited file. Text it cannot read as a
// thread (a broken section, a front-matter block, a stray quote block) is not
// listed, but every rewrite writes it back (a stray quote block after its
// thread's body), so no change drops what someone typed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/dates.h"
#include "core/errors.h"
#include "project/project_files.h"

namespace orvik::project {

enum class CommentStatus { open, resolved };

std::string_view to_string(CommentStatus status);
std::optional<CommentStatus> parse_comment_status(std::string_view text);

struct Reply {
  std::string id;       // "r-…"
  std::string parent;   // id of the thread it belongs to
  std::string author;
  std::string created;  // "YYYY-MM-DDTHH:MM:SSZ", UTC
  std::string body;     // trimmed

  friend bool operator==(const Reply&, const Reply&) = default;
};

struct Thread {
  std::string id;  // "c-…"
  CommentStatus status = CommentStatus::open;
  std::optional<std::string> stage;  // stage id the comment is anchored to
  std::optional<std::string> file;   // artifact file name it refers to
  std::string author;
  std::string created;  // "YYYY-MM-DDTHH:MM:SSZ", UTC
  std::string body;     // trimmed
  std::optional<std::string> resolved_at;  // set only while resolved
  std::optional<std::string> resolved_by;
  std::vector<Reply> replies;  // file order

  friend bool operator==(const Thread&, const Thread&) = default;
};

// No thread has the id: a LookupError carrying it, "Thread not found".
class ThreadNotFoundError : public core::LookupError {
 public:
  explicit ThreadNotFoundError(std::string_view thread_id);
};

// The threads in file order; no file (or no regular file) gives none. Read
// and decoding errors pass through.
std::vector<Thread> read_comments(const std::filesystem::path& project_dir);

// Appends an open thread with a minted "c-" id. `now` (default: the current
// time) stamps it; the returned `created` keeps its seconds, the file keeps
// minutes. Throws InvalidInputError "comment body is empty" for a blank body.
Thread add_thread(const std::filesystem::path& project_dir, std::string_view body,
                  std::string_view author, const std::optional<std::string>& stage = std::nullopt,
                  const std::optional<std::string>& file = std::nullopt,
                  std::optional<core::SystemTime> now = std::nullopt);

// Appends a reply to the first thread with `thread_id`. Throws
// InvalidInputError "reply body is empty" for a blank body (checked first) and
// ThreadNotFoundError when no thread has the id.
Reply add_reply(const std::filesystem::path& project_dir, std::string_view thread_id,
                std::string_view body, std::string_view author,
                std::optional<core::SystemTime> now = std::nullopt);

// Resolves (stamping `resolver` and the time, overwriting an earlier
// resolution) or reopens (clearing both) the first thread with `thread_id`;
// the file is rewritten even when nothing changed. ThreadNotFoundError when
// no thread has the id.
Thread set_status(const std::filesystem::path& project_dir, std::string_view thread_id,
                  CommentStatus status, std::string_view resolver,
                  std::optional<core::SystemTime> now = std::nullopt);

// Removes the first thread with `thread_id` and its replies; an unknown id
// writes nothing. The file goes when nothing is left in it.
void delete_thread(const std::filesystem::path& project_dir, std::string_view thread_id);

namespace detail {

// One thread's section in the task-line form, ending with a line feed.
std::string _format_thread(const Thread& thread);

// "2026-03-02T09:15:07Z" → "2026-03-02 09:15"; text it cannot cut stays as is.
std::string _format_date(std::string_view iso);

// "2026-03-02 09:15" → "2026-03-02T09:15:00Z", with seconds when given; text
// it cannot read stays as is (trimmed).
std::string _parse_date(std::string_view display);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, the fraction of a second dropped. A
// date-time without a zone is taken as UTC.
std::string _iso_z(core::SystemTime at);

std::string _iso_z(const core::DateTime& value);

// "<kind>-<YYYYMMDDHHMMSS><milliseconds>-<8 hex>": sorts by time for a human
// reader, the random tail keeps ids of the same millisecond apart.
std::string _make_id_from_stamp(std::string_view kind, core::SystemTime at);

// "<kind>-" and the digits of `iso` (the text itself when it has none): the
// id of a thread or reply that the file gives none.
std::string _derive_id_from_iso(std::string_view kind, std::string_view iso);

}  // namespace detail

}  // namespace orvik::project
