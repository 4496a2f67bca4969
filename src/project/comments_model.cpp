/*
 * Reads a project's comment threads and adds, answers, resolves, reopens and deletes them. Adding,
 * replying and changing status first try to touch only the affected section, which works while the
 * file still holds what this process last wrote. Otherwise, and for each delete, the whole file is
 * parsed into a document, changed in memory, given settled ids and written back. That order
 * matters: ids are settled after the target is found and before the text is formatted, so what is
 * returned matches what is stored. The record of the last written text and its section spans is
 * the state that links one change to the next.
 */
#include "project/comments_model.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <unordered_set>

#include "core/errors.h"
#include "core/files.h"
#include "core/logging.h"
#include "core/quoting.h"
#include "core/random_id.h"
#include "core/unicode_text.h"
#include "project/comments_document.h"
#include "project/comments_id_comments.h"
#include "project/comments_splice.h"
#include "project/project_files.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

using comments_detail::CommentsDocument;
using comments_detail::Entry;
using comments_detail::ThreadEntry;

fs::path comments_path(const fs::path& project_dir) {
  return bookkeeping_file(project_dir, COMMENTS_FILENAME);
}

CommentsDocument read_document(const fs::path& project_dir) {
  const fs::path path = comments_path(project_dir);
  // A missing file counts as an empty document, which lets add_thread start the file and makes a
  // lookup in it simply find nothing.
  if (!fs::is_regular_file(path)) return {};
  CommentsDocument doc = comments_detail::parse_document(core::read_text_file(path));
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
    if (!comments_detail::is_writable_id(thread.id) || taken.contains(thread.id)) {
      std::string fresh;
      do {
        // Checking only the ids seen so far is enough: if a later thread held the fresh one, it
        // would count as the repeat when its turn comes.
        fresh = detail::_make_id_from_stamp("c", at);
      } while (taken.contains(fresh));
      core::get_logger("comments_model")
          ->debug("thread {} gets the id {}", core::quote_value(thread.id), fresh);
      thread.id = std::move(fresh);
    }
    taken.insert(thread.id);
    for (Reply& reply : thread.replies) {
      if (!comments_detail::is_writable_id(reply.id))
        reply.id = detail::_make_id_from_stamp("r", at);
      // Set for each reply, because the thread's id may just have been replaced.
      reply.parent = thread.id;
    }
  }
}

void write_document(const fs::path& project_dir, const CommentsDocument& doc) {
  const fs::path path = comments_path(project_dir);
  // Sections that are not threads also count as entries, so the file is removed only when neither
  // they, nor threads, nor front matter remain.
  if (doc.entries.empty() && !doc.front_matter) {
    comments_detail::forget_written(path);
    fs::remove(path);
    return;
  }
  const std::string temp_suffix = std::string(".").append(core::random_hex(8)).append(".tmp");
  std::vector<comments_detail::SectionSpan> spans;
  std::string text = comments_detail::format_document(doc, &spans);
  // Forgotten before the write and remembered only after it: if the write throws, no record is
  // left claiming the file holds text that never reached it.
  comments_detail::forget_written(path);
  core::atomic_write_text(path, text, temp_suffix);
  comments_detail::remember_written(path, std::move(text), std::move(spans));
}

// With a repeated id the first thread in file order wins. The index counts all entries, including
// those that are not threads.
std::optional<std::size_t> find_thread(const CommentsDocument& doc, std::string_view thread_id) {
  for (std::size_t i = 0; i < doc.entries.size(); ++i) {
    const auto* entry = std::get_if<ThreadEntry>(&doc.entries[i]);
    if (entry != nullptr && entry->thread.id == thread_id) return i;
  }
  return std::nullopt;
}

// The index must come from a thread entry, as find_thread gives it; std::get throws for any other
// kind.
Thread& thread_at(CommentsDocument& doc, std::size_t index) {
  return std::get<ThreadEntry>(doc.entries[index]).thread;
}

// The changed thread when the file still holds what this process last wrote
// there: only that thread's section is read and written anew.
std::optional<Thread> change_in_place(const fs::path& project_dir, std::string_view thread_id,
                                      const std::function<void(Thread&)>& change) {
  // An empty result is no error here: callers then take the whole-file path, and that is where an
  // unknown id raises ThreadNotFoundError.
  return comments_detail::change_written_thread(comments_path(project_dir), thread_id, change);
}

// A change to one thread that the file holds, at one instant.
struct ThreadChange {
  CommentsDocument doc;
  std::size_t index;
  core::SystemTime at;

  // The reference points into `doc`, so it is good only while this object lives and its entries
  // are not added to or removed.
  Thread& thread() { return thread_at(doc, index); }
};

// ThreadNotFoundError when no thread has the id.
ThreadChange change_thread(const fs::path& project_dir, std::string_view thread_id,
                           std::optional<core::SystemTime> now) {
  CommentsDocument doc = read_document(project_dir);
  // Looked up before settle_ids, since settling may replace the very id the caller passed; the
  // index still finds the thread afterwards.
  const auto index = find_thread(doc, thread_id);
  if (!index) throw ThreadNotFoundError(thread_id);
  const core::SystemTime at = now.value_or(core::now());
  settle_ids(doc, at);
  return {std::move(doc), *index, at};
}

}  // namespace

std::string_view to_string(CommentStatus status) {
  return status == CommentStatus::resolved ? "resolved" : "open";
}

// The match is exact: "Open" or " open" gives nullopt.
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
  const std::string text(core::trim_white_space(body));
  if (text.empty()) throw core::InvalidInputError("comment body is empty");
  const core::SystemTime at = now.value_or(core::now());
  Thread thread;
  thread.id = detail::_make_id_from_stamp("c", at);
  thread.stage = stage;
  thread.file = file;
  thread.author = std::string(author);
  thread.created = detail::_iso_z(at);
  thread.body = text;
  // A file this process wrote last gets the new section after its bytes.
  if (auto appended = comments_detail::append_written_thread(
          comments_path(project_dir), thread,
          [at] { return detail::_make_id_from_stamp("c", at); })) {
    return std::move(*appended);
  }
  CommentsDocument doc = read_document(project_dir);
  doc.entries.emplace_back(ThreadEntry{std::move(thread), {}});
  // The new thread is last, so if its id repeats an earlier one, it is the new one that changes.
  // The result is therefore read back from the document.
  settle_ids(doc, at);
  write_document(project_dir, doc);
  return thread_at(doc, doc.entries.size() - 1);
}

ThreadNotFoundError::ThreadNotFoundError(std::string_view thread_id)
    : core::LookupError(std::string(thread_id), "Thread not found") {}

Reply add_reply(const fs::path& project_dir, std::string_view thread_id, std::string_view body,
                std::string_view author, std::optional<core::SystemTime> now) {
  const std::string text(core::trim_white_space(body));
  if (text.empty()) throw core::InvalidInputError("reply body is empty");
  Reply added;
  // Shared by both paths. It takes the parent from the thread it is given, which on the whole-file
  // path already has its settled id, and leaves a copy in `added` for the caller.
  const auto append = [&](Thread& thread, core::SystemTime at) {
    added = Reply{detail::_make_id_from_stamp("r", at), thread.id, std::string(author),
                  detail::_iso_z(at), text};
    thread.replies.push_back(added);
  };
  if (change_in_place(project_dir, thread_id, [&](Thread& thread) { append(thread, now.value_or(core::now())); })) {
    return added;
  }
  ThreadChange change = change_thread(project_dir, thread_id, now);
  append(change.thread(), change.at);
  write_document(project_dir, change.doc);
  return added;
}

Thread set_status(const fs::path& project_dir, std::string_view thread_id, CommentStatus status,
                  std::string_view resolver, std::optional<core::SystemTime> now) {
  const auto apply = [&](Thread& thread, core::SystemTime at) {
    thread.status = status;
    if (status == CommentStatus::resolved) {
      thread.resolved_at = detail::_iso_z(at);
      thread.resolved_by = std::string(resolver);
    } else {
      // Both are cleared on reopening, to keep the rule that they are set only while resolved.
      thread.resolved_at.reset();
      thread.resolved_by.reset();
    }
  };
  if (auto changed =
          change_in_place(project_dir, thread_id, [&](Thread& thread) { apply(thread, now.value_or(core::now())); })) {
    return std::move(*changed);
  }
  ThreadChange change = change_thread(project_dir, thread_id, now);
  Thread& thread = change.thread();
  apply(thread, change.at);
  write_document(project_dir, change.doc);
  return thread;
}

void delete_thread(const fs::path& project_dir, std::string_view thread_id) {
  CommentsDocument doc = read_document(project_dir);
  const auto index = find_thread(doc, thread_id);
  if (!index) return;
  doc.entries.erase(doc.entries.begin() + static_cast<std::ptrdiff_t>(*index));
  // Settled after the erase, so when two threads share an id and the first is deleted, the second
  // is now its only holder and keeps it.
  settle_ids(doc, core::now());
  write_document(project_dir, doc);
}

std::string detail::_format_thread(const Thread& thread) {
  return comments_detail::format_section(ThreadEntry{thread, {}});
}

std::string detail::_iso_z(core::SystemTime at) {
  return core::format_utc(std::chrono::floor<std::chrono::seconds>(at), "%Y-%m-%dT%H:%M:%SZ");
}

std::string detail::_iso_z(const core::DateTime& value) {
  using namespace std::chrono;
  const sys_days midnight = year{value.date.year} / month{static_cast<unsigned>(value.date.month)} /
                            day{static_cast<unsigned>(value.date.day)};
  // Local time minus its offset gives UTC: 10:15 at an offset of 120 minutes becomes 08:15.
  const core::SystemTime at = time_point_cast<system_clock::duration>(midnight) + hours{value.hour} +
                              minutes{value.minute} + seconds{value.second} -
                              minutes{value.utc_offset_minutes.value_or(0)};
  return detail::_iso_z(at);
}

std::string detail::_make_id_from_stamp(std::string_view kind, core::SystemTime at) {
  using namespace std::chrono;
  // Floor rounds towards the past even before 1970, so the remainder stays within 0 to 999 and
  // fits three digits and the terminator in `tail`. For example, 09:15:07.042 on 2026-03-02 gives
  // "20260302091507042" between the kind and the random part.
  const auto whole = floor<seconds>(at);
  const auto millis = duration_cast<milliseconds>(at - whole).count();
  char tail[4];
  std::snprintf(tail, sizeof tail, "%03d", static_cast<int>(millis));
  return std::string(kind) + "-" + core::format_utc(whole, "%Y%m%d%H%M%S") + tail + "-" +
         core::random_hex(8);
}

// "2026-03-02T09:15:00Z" with kind "c" gives "c-20260302091500". Nothing random goes in, so the
// same date gives the same id on every read, and two threads with equal dates share one until
// settle_ids parts them.
std::string detail::_derive_id_from_iso(std::string_view kind, std::string_view iso) {
  std::string digits;
  for (const char c : iso) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return std::string(kind) + "-" + (digits.empty() ? std::string(iso) : digits);
}

}  // namespace orvik::project
