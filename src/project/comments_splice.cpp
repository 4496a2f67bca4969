#include "project/comments_splice.h"

#include <algorithm>
#include <list>
#include <mutex>

#include "core/errors.h"
#include "core/files.h"
#include "core/random_id.h"
#include "project/comments_text.h"

namespace fs = std::filesystem;

namespace orvik::project::comments_detail {

namespace {

struct WrittenFile {
  std::string path;
  std::string text;
  std::vector<SectionSpan> spans;
};

// A few files at a time: the projects being reviewed right now.
constexpr std::size_t KEPT_FILES = 4;

std::mutex written_mutex;
std::list<WrittenFile> written_files;  // most recent first

std::list<WrittenFile>::iterator find_written(const std::string& path) {
  return std::find_if(written_files.begin(), written_files.end(),
                      [&](const WrittenFile& file) { return file.path == path; });
}

// Whether the whole-file reader would see `section` as one piece read exactly
// as written: no line of it separates threads, no carriage return turns into
// a line feed, and it reads back to its own bytes.
bool reads_alone(std::string_view section) {
  if (section.find('\r') != std::string_view::npos) return false;
  for (std::string_view line : split_at(section, '\n')) {
    if (is_separator_line(line)) return false;
  }
  return true;
}

// The entry of `path` when the file on disk still holds its bytes; a stale
// entry is dropped. Called with the lock held.
std::list<WrittenFile>::iterator find_current(const fs::path& path) {
  const auto found = find_written(path.string());
  if (found == written_files.end()) return found;
  std::string on_disk;
  try {
    if (!fs::is_regular_file(path)) return written_files.end();
    on_disk = core::read_file_bytes(path);
  } catch (const std::exception&) {
    return written_files.end();
  }
  if (on_disk != found->text || found->text.starts_with("\xef\xbb\xbf")) {
    written_files.erase(found);
    return written_files.end();
  }
  return found;
}

// Whether `section` is a thread's section that the whole-file reader reads
// back as the thread `id`, formatted to the same bytes.
bool reads_back(std::string_view section, std::string_view id) {
  if (!reads_alone(section)) return false;
  const std::optional<ThreadEntry> entry = parse_thread_section(section);
  return entry && entry->thread.id == id && format_section(*entry) == section;
}

void write_spliced(const fs::path& path, const std::string& text) {
  const std::string temp_suffix = std::string(".").append(core::random_hex(8)).append(".tmp");
  core::atomic_write_text(path, text, temp_suffix);
}

}  // namespace

void remember_written(const fs::path& path, std::string text, std::vector<SectionSpan> spans) {
  const std::lock_guard lock(written_mutex);
  if (auto found = find_written(path.string()); found != written_files.end()) written_files.erase(found);
  written_files.push_front({path.string(), std::move(text), std::move(spans)});
  if (written_files.size() > KEPT_FILES) written_files.pop_back();
}

void forget_written(const fs::path& path) {
  const std::lock_guard lock(written_mutex);
  if (path.empty()) {
    written_files.clear();
  } else if (auto found = find_written(path.string()); found != written_files.end()) {
    written_files.erase(found);
  }
}

std::optional<Thread> change_written_thread(const fs::path& path, std::string_view thread_id,
                                            const std::function<void(Thread&)>& change) {
  const std::lock_guard lock(written_mutex);
  const auto found = find_current(path);
  if (found == written_files.end()) return std::nullopt;
  WrittenFile& written = *found;

  const auto span = std::find_if(written.spans.begin(), written.spans.end(),
                                 [&](const SectionSpan& each) { return each.id == thread_id; });
  if (span == written.spans.end()) return std::nullopt;
  const std::string_view old_section = std::string_view(written.text).substr(span->begin, span->end - span->begin);
  if (!reads_alone(old_section)) return std::nullopt;
  std::optional<ThreadEntry> entry = parse_thread_section(old_section);
  if (!entry || entry->thread.id != thread_id || format_section(*entry) != old_section) return std::nullopt;

  change(entry->thread);
  const std::string new_section = format_section(*entry);
  std::string text;
  text.reserve(written.text.size() + new_section.size() - old_section.size());
  text.append(written.text, 0, span->begin).append(new_section).append(written.text, span->end);
  write_spliced(path, text);

  const std::ptrdiff_t grown =
      static_cast<std::ptrdiff_t>(new_section.size()) - static_cast<std::ptrdiff_t>(old_section.size());
  span->end = span->begin + new_section.size();
  for (auto later = span + 1; later != written.spans.end(); ++later) {
    later->begin = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(later->begin) + grown);
    later->end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(later->end) + grown);
  }
  written.text = std::move(text);
  written_files.splice(written_files.begin(), written_files, found);
  return std::move(entry->thread);
}

std::optional<Thread> append_written_thread(const fs::path& path, Thread thread,
                                            const std::function<std::string()>& fresh_id) {
  const std::lock_guard lock(written_mutex);
  const auto found = find_current(path);
  if (found == written_files.end() || found->spans.empty()) return std::nullopt;
  WrittenFile& written = *found;
  const auto taken = [&](const std::string& id) {
    return std::any_of(written.spans.begin(), written.spans.end(), [&](const SectionSpan& each) { return each.id == id; });
  };
  while (taken(thread.id)) thread.id = fresh_id();
  const std::string section = format_section(ThreadEntry{thread, {}});
  if (!reads_back(section, thread.id)) return std::nullopt;

  // What the whole rewrite writes after the last entry: the separator, then
  // the new thread's section.
  std::string text;
  text.reserve(written.text.size() + THREAD_JOINER.size() + section.size());
  text.append(written.text).append(THREAD_JOINER);
  const std::size_t begin = text.size();
  text.append(section);
  write_spliced(path, text);
  written.spans.push_back({thread.id, begin, text.size()});
  written.text = std::move(text);
  written_files.splice(written_files.begin(), written_files, found);
  return thread;
}

}  // namespace orvik::project::comments_detail
