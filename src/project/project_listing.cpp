#include "project/project_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/front_matter.h"
#include "core/front_matter_fields.h"
#include "core/two_threads.h"
#include "core/utf8.h"
#include "project/project_files.h"
#include "workflow/workflow_overrides.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

// Folders claimed at a time by a reading thread.
constexpr std::size_t RUN = 128;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Entry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// The folder's entries but "." and ".."; nothing when it cannot be read
// through to its end.
std::optional<std::vector<Entry>> entries_of(int folder) {
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return std::nullopt;
  }
  std::vector<Entry> entries;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), entry->d_type});
  }
  const bool failed = errno != 0;
  ::closedir(listing);
  if (failed) return std::nullopt;
  return entries;
}

// As the folder listing's own type says, links followed.
bool is_folder(int projects, const Entry& entry) {
  if (entry.type == DT_DIR) return true;
  if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::fstatat(projects, entry.name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
}

enum class Read { text, none, unusual };

// The index at `relative` read whole into `text`: none when nothing is at the
// path; unusual for any failure, which the whole reading then meets again.
Read read_index(int projects, const std::string& relative, std::string& text) {
  const int fd = ::openat(projects, relative.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Read::none : Read::unusual;
  const FileDescriptor file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Read::unusual;
  if (!S_ISREG(info.st_mode)) return Read::none;  // a pipe is never waited on
  const auto size = static_cast<std::size_t>(info.st_size);
  text.resize(size + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == text.size()) text.resize(text.size() * 2);
    const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Read::unusual;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    // A regular file that gave its whole size and left room unfilled is at
    // its end; asking again would only hear so.
    if (filled == size && filled < text.size()) break;
  }
  text.resize(filled);
  return Read::text;
}

// No overlay file in the folder (links followed, as the overlay's reader
// looks); false when one is there or the look fails otherwise.
bool without_overlay(int projects, std::string& relative, const std::string& name) {
  relative.assign(name).append("/").append(workflow::OVERRIDE_FILENAME);
  struct stat info {};
  if (::fstatat(projects, relative.c_str(), &info, 0) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

std::vector<ListedProject> from_projects(const std::vector<ProjectMeta>& projects) {
  std::vector<ListedProject> listed;
  listed.reserve(projects.size());
  for (const auto& meta : projects) listed.push_back({meta, false, {}});
  return listed;
}

// Latest `phase_entered` first, folder-name order kept among equal dates.
// The order is found over positions and each project moved into its place
// along the cycles of that order, within the one array: a merge sort moving
// thousands of projects back and forth costs more than the rest, and a
// second array of them would hold their memory twice.
std::vector<ListedProject> latest_first(std::vector<ListedProject> listed) {
  const auto later = [](const ListedProject& a, const ListedProject& b) {
    return a.meta.phase_entered > b.meta.phase_entered;
  };
  if (std::is_sorted(listed.begin(), listed.end(), later)) return listed;
  std::vector<std::size_t> order(listed.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return later(listed[a], listed[b]); });
  // Place i takes the project at order[i]; each cycle is walked once, its
  // places marked done by pointing at themselves.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    ListedProject held = std::move(listed[start]);
    std::size_t place = start;
    while (order[place] != start) {
      const std::size_t from = order[place];
      listed[place] = std::move(listed[from]);
      order[place] = place;
      place = from;
    }
    listed[place] = std::move(held);
    order[place] = place;
  }
  return listed;
}

// What one folder gave: its project, or why its index was skipped (warned
// about in folder order once all are read), or neither.
struct Slot {
  std::optional<ListedProject> project;
  std::exception_ptr skipped;
};

Slot listed_project(const Entry& entry, int projects, const fs::path& projects_dir,
                    FolderScans* scans, std::string& relative, std::string& text) {
  const std::string& name = entry.name;
  if (name.starts_with('.') || is_temporary_name(name) || !is_folder(projects, entry)) return {};
  relative.assign(name).append("/").append(INDEX_FILENAME);
  try {
    std::optional<ProjectMeta> project;
    const Read read = read_index(projects, relative, text);
    if (read == Read::none) return {};
    if (read == Read::unusual || core::find_utf8_fault(text)) {
      project = detail::_read_listed_index(projects_dir / name / INDEX_FILENAME, name);
    } else if (auto members = core::read_front_matter_fields(text, PROJECT_INDEX_MEMBERS)) {
      project = detail::_listed_project(*members, projects_dir, name);
    } else {
      project = detail::_listed_project(core::parse_front_matter(text).meta, projects_dir, name);
    }
    if (!project) return {};
    if (!scans)
      return {ListedProject{std::move(*project), without_overlay(projects, relative, name), {}},
              nullptr};
    FolderScan scan = scans->scan(projects, name.c_str());
    return {ListedProject{std::move(*project), scan.without_overlay, std::move(scan.copies)},
            nullptr};
  } catch (const std::exception&) {
    return {std::nullopt, std::current_exception()};
  }
}

}  // namespace

namespace {

std::vector<ListedProject> listed_projects(const fs::path& vault_root, FolderScans* scans) {
  const fs::path projects_dir = vault_root / PROJECTS_DIRNAME;
  std::error_code error;
  if (!fs::is_directory(projects_dir, error)) return {};
  const FileDescriptor projects(::open(projects_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::optional<std::vector<Entry>> entries;
  if (projects.get() >= 0) entries = entries_of(projects.get());
  // A folder that cannot be read through is met by the plain listing, which
  // says so as it always has.
  if (!entries) return from_projects(list_projects(vault_root));

  for (const auto& entry : *entries) {
    if (is_temporary_name(entry.name)) sweep_if_temporary(projects_dir / entry.name);
  }
  // Byte order of UTF-8 names is code-point order.
  std::sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  // Each folder is read on its own; past a few hundred, two threads share
  // them (the reading is mostly waiting on system calls), each claiming
  // runs of folders in turn. Every project lands in its folder's place, so
  // the order is the folder order either way.
  std::vector<Slot> slots(entries->size());
  std::atomic<std::size_t> next_run{0};
  const auto read_runs = [&] {
    std::string relative;
    std::string text;
    for (std::size_t start; (start = next_run.fetch_add(RUN)) < entries->size();) {
      const std::size_t end = std::min(entries->size(), start + RUN);
      for (std::size_t i = start; i < end; ++i) {
        slots[i] =
            listed_project((*entries)[i], projects.get(), projects_dir, scans, relative, text);
      }
    }
  };
  core::run_on_two_threads(entries->size() >= 2 * RUN, read_runs);
  std::vector<ListedProject> listed;
  listed.reserve(entries->size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].project) listed.push_back(std::move(*slots[i].project));
    if (!slots[i].skipped) continue;
    try {
      std::rethrow_exception(slots[i].skipped);
    } catch (const std::exception& e) {
      detail::_warn_skipped_index((projects_dir / (*entries)[i].name / INDEX_FILENAME).string(), e);
    }
  }
  return latest_first(std::move(listed));
}

}  // namespace

std::vector<ListedProject> list_listed_projects(const fs::path& vault_root) {
  return listed_projects(vault_root, nullptr);
}

std::vector<ListedProject> list_listed_projects(const fs::path& vault_root, FolderScans& scans) {
  return listed_projects(vault_root, &scans);
}

}  // namespace orvik::project
