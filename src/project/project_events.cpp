#include "project/project_events.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/errors.h"
#include "core/files.h"
#include "project/project_files.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

constexpr std::string_view kEntryPrefix = "- **";
constexpr std::string_view kEventSeparator = " \u00b7 ";
constexpr std::string_view kTransitionArrow = " \u2192 ";
constexpr std::string_view kEventsHeading = "# Events \u2014 ";

[[noreturn]] void throw_errno(const std::string&, const fs::path& path, int error) {
  throw core::WriteError(path, std::error_code(error, std::generic_category()));
}

// A failure cuts the file back to `restore_size` (when known), so no half
// entry stays behind.
void write_all(int fd, std::string_view data, const fs::path& path, off_t restore_size = -1) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (restore_size >= 0 && ::ftruncate(fd, restore_size) != 0) {
        // The write's failure is the one reported.
      }
      ::close(fd);
      throw_errno("cannot write file", path, error);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Appends at the end of the file without touching what is there. A file that
// was saved without a final line break (editors often do) gets one first, so
// the entry never fuses with the last line.
void append_to_log(const fs::path& path, std::string_view line) {
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) throw_errno("cannot open file", path, errno);
  struct stat info {};
  char last = '\n';
  off_t old_size = -1;
  if (::fstat(fd, &info) == 0) {
    old_size = info.st_size;
    if (info.st_size > 0) ::pread(fd, &last, 1, info.st_size - 1);
  }
  // One write, so the entry lands whole after whatever is there.
  std::string entry;
  if (last != '\n') entry += '\n';
  entry += line;
  write_all(fd, entry, path, old_size);
  if (::close(fd) != 0) throw_errno("cannot write file", path, errno);
}

// Creates the log exclusively: an existing file is never truncated, and a
// dangling link is not followed to create a file elsewhere.
bool create_log(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw_errno("cannot create file", path, errno);
  }
  write_all(fd, content, path);
  if (::close(fd) != 0) throw_errno("cannot write file", path, errno);
  return true;
}

// The stamp, and everything after the first separator.
EventRow event_row(std::string_view line) {
  const std::size_t stamp_start = line.find("**") + 2;
  const std::size_t stamp_end = line.find("**", stamp_start);
  const std::string_view stamp =
      line.substr(stamp_start, stamp_end == std::string_view::npos ? std::string_view::npos
                                                                   : stamp_end - stamp_start);
  const std::size_t separator = line.find(kEventSeparator);
  const std::string_view summary = separator == std::string_view::npos
                                       ? std::string_view()
                                       : line.substr(separator + kEventSeparator.size());
  return EventRow{std::string(stamp), std::string(summary)};
}

}  // namespace

std::string single_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += (text[i] == '\r' || text[i] == '\n') ? ' ' : text[i];
  }
  return out;
}

std::vector<EventRow> read_events(const fs::path& project_dir) {
  const fs::path path = safe_child(project_dir, EVENTS_FILENAME);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return {};
  const std::string text = core::read_text_file(path);
  std::vector<EventRow> rows;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kEntryPrefix)) rows.push_back(event_row(line));
    start = end + 1;
  }
  // Newest first.
  std::reverse(rows.begin(), rows.end());
  return rows;
}

void detail::_append_event(const fs::path& project_dir, std::string_view client,
                           std::string_view previous_phase, std::string_view new_phase,
                           std::string_view approver, std::string_view summary,
                           core::SystemTime at) {
  std::string transition = single_line(new_phase);
  if (!previous_phase.empty()) {
    transition = single_line(previous_phase) + std::string(kTransitionArrow) + transition;
  }
  std::string line = "- **" + core::format_utc(at, "%Y-%m-%dT%H:%M:%SZ") + "**";
  for (const std::string& part : {transition, single_line(approver), single_line(summary)}) {
    line += kEventSeparator;
    line += part;
  }
  line += "\n";

  const fs::path path = bookkeeping_file(project_dir, EVENTS_FILENAME);
  if (fs::is_regular_file(path)) return append_to_log(path, line);
  const std::string first = std::string(kEventsHeading) + single_line(client) + "\n\n" + line;
  if (create_log(path, first)) return;
  // Created meanwhile: append like any later entry. Anything else in the way
  // (a folder, a dangling link) is reported rather than replaced.
  if (fs::is_regular_file(path)) return append_to_log(path, line);
  throw_errno("events log is not a regular file", path, EEXIST);
}

}  // namespace orvik::project
