#include "project/vault_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

#include "core/case_folding.h"
#include "core/case_insensitive_find.h"
#include "core/files.h"
#include "core/two_threads.h"
#include "core/utf8.h"
#include "project/project_files.h"
#include "project/project_listing.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

// Projects claimed at a time by a searching thread.
constexpr std::size_t RUN = 16;

// Where the lowered query lies in one lowered line, in code points; lowering
// keeps the count of code points, so the same positions hold in the line.
struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
};

std::size_t code_points_in(std::string_view text) {
  return core::count_code_points(text);
}

// The line, or a window of it that keeps the match in view.
SearchHit hit_in_line(std::string_view line, const Match& match) {
  SearchHit hit;
  const std::size_t total = code_points_in(line);
  std::size_t from = 0;
  if (total > SNIPPET_LENGTH) {
    const std::size_t lead = SNIPPET_LENGTH / 4;
    from = match.start > lead ? match.start - lead : 0;
    from = std::min(from, total - SNIPPET_LENGTH);
  }
  std::string_view rest = line;
  rest.remove_prefix(core::take_code_points(rest, from).size());
  hit.snippet = std::string(core::take_code_points(rest, SNIPPET_LENGTH));
  hit.match_start = match.start - from;
  hit.match_end = std::min(match.end - from, code_points_in(hit.snippet));
  return hit;
}

// The index line that holds the client; 1 when it cannot be told.
std::size_t client_line(const fs::path& folder) {
  try {
    const std::string text = core::read_file_bytes(folder / INDEX_FILENAME);
    std::size_t line = 1;
    for (std::size_t begin = 0; begin < text.size(); ++line) {
      if (text.compare(begin, 7, "client:") == 0) return line;
      const std::size_t end = text.find('\n', begin);
      if (end == std::string::npos) break;
      begin = end + 1;
    }
  } catch (const std::exception&) {
  }
  return 1;
}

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

class Searcher {
 public:
  Searcher(std::string_view query, std::size_t limit)
      : finder_(core::CaseInsensitiveFinder::for_query(query)), limit_(limit) {
    core::append_lower_case(query_, query);
  }

  bool full() const { return hits_.size() >= limit_; }
  std::vector<SearchHit> take() {
    std::vector<SearchHit> hits = std::move(hits_);
    hits_.clear();
    return hits;
  }

  // Every line of the text that holds the query; the first match in each.
  // Text that is not UTF-8 holds none.
  void search_text(std::string_view text, const ProjectMeta& project, const std::string& file) {
    if (finder_ && !finder_->needs_lowering(text)) {
      search_unlowered(text, project, file);
    } else if (core::is_valid_utf8(text)) {
      search_lowered(text, project, file);
    }
  }

  void search_client(const ProjectMeta& project, const fs::path& folder) {
    lowered_.clear();
    core::append_lower_case(lowered_, project.client);
    const std::size_t at = lowered_.find(query_);
    if (at == std::string::npos) return;
    const std::size_t start = code_points_in(std::string_view(lowered_).substr(0, at));
    SearchHit hit = hit_in_line(project.client, {start, start + code_points_in(query_)});
    hit.slug = project.slug;
    hit.client = project.client;
    hit.file = std::string(INDEX_FILENAME);
    hit.line = client_line(folder);
    hits_.push_back(std::move(hit));
  }

 private:
  void add_hit(std::string_view line, std::size_t start, const ProjectMeta& project,
               const std::string& file, std::size_t line_number) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    SearchHit hit = hit_in_line(line, {start, start + code_points_in(query_)});
    hit.slug = project.slug;
    hit.client = project.client;
    hit.file = file;
    hit.line = line_number;
    hits_.push_back(std::move(hit));
  }

  // The finder looks in the raw bytes; most files hold no match and are
  // never lowered, nor checked for UTF-8.
  void search_unlowered(std::string_view text, const ProjectMeta& project,
                        const std::string& file) {
    auto match = finder_->find(text, 0);
    if (!match || !core::is_valid_utf8(text)) return;
    std::size_t line_number = 1;
    std::size_t line_begin = 0;
    while (match && !full()) {
      for (std::size_t feed; (feed = text.find('\n', line_begin)) < match->start;) {
        line_begin = feed + 1;
        ++line_number;
      }
      const std::size_t line_end = std::min(text.find('\n', match->start), text.size());
      const std::size_t start = code_points_in(text.substr(line_begin, match->start - line_begin));
      add_hit(text.substr(line_begin, line_end - line_begin), start, project, file, line_number);
      if (line_end >= text.size()) break;
      match = finder_->find(text, line_end + 1);
    }
  }

  // The whole text is lowered once and searched as one piece, so a file
  // without the query costs one pass and one search; lines are found only
  // around matches. A lowered line holds as many code points as its
  // original, and as many line feeds come before it.
  void search_lowered(std::string_view text, const ProjectMeta& project, const std::string& file) {
    lowered_.clear();
    lowered_.reserve(text.size());
    core::append_lower_case(lowered_, text);
    const std::string_view lowered = lowered_;
    std::size_t line_number = 1;
    std::size_t lowered_begin = 0;  // the line holding the match, in each text
    std::size_t original_begin = 0;
    for (std::size_t at = lowered.find(query_); at != std::string_view::npos && !full();) {
      for (std::size_t feed; (feed = lowered.find('\n', lowered_begin)) < at;) {
        lowered_begin = feed + 1;
        original_begin = text.find('\n', original_begin) + 1;
        ++line_number;
      }
      const std::size_t lowered_end = std::min(lowered.find('\n', at), lowered.size());
      std::size_t original_end = std::min(text.find('\n', original_begin), text.size());
      const std::size_t start = code_points_in(lowered.substr(lowered_begin, at - lowered_begin));
      add_hit(text.substr(original_begin, original_end - original_begin), start, project, file,
              line_number);
      if (lowered_end >= lowered.size()) break;
      at = lowered.find(query_, lowered_end + 1);
    }
  }

  std::optional<core::CaseInsensitiveFinder> finder_;
  std::string query_;
  std::string lowered_;
  std::size_t limit_;
  std::vector<SearchHit> hits_;
};

struct FolderEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// A project folder held open while its files are read: each file is opened
// by its name there, no path walked from the root.
class OpenFolder {
 public:
  OpenFolder(int parent, const std::string& name) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    listing_ = ::fdopendir(fd);
    if (listing_ == nullptr) ::close(fd);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() {
    if (listing_ != nullptr) ::closedir(listing_);
  }

  // The entries but "." and ".."; nothing when the folder cannot be read
  // through to its end.
  std::optional<std::vector<FolderEntry>> entries() {
    if (listing_ == nullptr) return std::nullopt;
    std::vector<FolderEntry> entries;
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(listing_);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      entries.push_back({std::string(name), entry->d_type});
    }
    if (errno != 0) return std::nullopt;
    return entries;
  }

  // A regular file of the folder (not a link) read whole into `text`.
  bool read_regular_file(const std::string& name, std::string& text) const {
    const FileDescriptor file(
        ::openat(::dirfd(listing_), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0) return false;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const auto size = static_cast<std::size_t>(info.st_size);
    text.resize(size + 1);
    std::size_t filled = 0;
    while (true) {
      if (filled == text.size()) text.resize(text.size() * 2);
      const ssize_t n = ::read(file.get(), text.data() + filled, text.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
      // A regular file that gave its whole size and left room unfilled is
      // at its end; asking again would only hear so.
      if (filled == size && filled < text.size()) break;
    }
    text.resize(filled);
    return true;
  }

 private:
  DIR* listing_ = nullptr;
};

// A Markdown file the translator sees in the project's file list: not
// hidden, not bookkeeping, named "*.md" in any case.
bool is_listed_markdown(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  if (std::find(EXCLUDED_PROJECT_FILES.begin(), EXCLUDED_PROJECT_FILES.end(), name) !=
      EXCLUDED_PROJECT_FILES.end())
    return false;
  if (name.size() < 4) return false;
  const std::string_view extension = name.substr(name.size() - 3);
  return extension[0] == '.' && (extension[1] | 0x20) == 'm' && (extension[2] | 0x20) == 'd';
}

// As the project's file list has it: a link counts when it ends on a
// regular file inside the project folder.
bool is_listed_file(const fs::path& folder, const std::string& name) {
  std::error_code error;
  const fs::path real_folder = fs::canonical(folder, error);
  if (error) return false;
  const fs::path path = folder / name;
  const fs::path target = fs::canonical(path, error);
  if (error || !lies_inside(target, real_folder)) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The file's bytes when it is a readable file inside the project: for a
// link, or an entry whose type the folder listing does not tell.
bool read_project_file(const fs::path& folder, const std::string& name, std::string& text) {
  try {
    text = core::read_file_bytes(existing_project_file(folder, name));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The project's own Markdown files by name, then its notes and comments.
void search_project(Searcher& searcher, int projects, const fs::path& projects_root,
                    const ProjectMeta& project, std::string& text) {
  OpenFolder folder(projects, project.slug);
  auto entries = folder.entries();
  if (!entries) return;  // a folder that cannot be listed is passed over
  const fs::path folder_path = projects_root / project.slug;
  std::vector<const FolderEntry*> searched;
  const FolderEntry* notes = nullptr;
  const FolderEntry* comments = nullptr;
  for (const auto& entry : *entries) {
    if (is_temporary_name(entry.name)) {
      sweep_if_temporary(folder_path / entry.name);
    } else if (entry.name == NOTES_FILENAME) {
      notes = &entry;
    } else if (entry.name == COMMENTS_FILENAME) {
      comments = &entry;
    } else if (is_listed_markdown(entry.name)) {
      searched.push_back(&entry);
    }
  }
  // Byte order of UTF-8 names is code-point order.
  std::sort(searched.begin(), searched.end(),
            [](const FolderEntry* a, const FolderEntry* b) { return a->name < b->name; });
  const std::size_t listed = searched.size();
  if (notes) searched.push_back(notes);
  if (comments) searched.push_back(comments);
  for (std::size_t i = 0; i < searched.size() && !searcher.full(); ++i) {
    const FolderEntry& entry = *searched[i];
    bool read = false;
    if (entry.type == DT_REG) {
      read = folder.read_regular_file(entry.name, text);
    } else if (entry.type == DT_LNK || entry.type == DT_UNKNOWN) {
      read = (i >= listed || is_listed_file(folder_path, entry.name)) &&
             read_project_file(folder_path, entry.name, text);
    }
    if (read) searcher.search_text(text, project, entry.name);
  }
}

}  // namespace

std::vector<SearchHit> search_vault(const fs::path& vault_root, std::string_view query,
                                    std::size_t limit) {
  // A match lies within one line, so a query holding a line break finds nothing.
  if (query.empty() || limit == 0 || query.find_first_of("\r\n") != std::string_view::npos) return {};
  const auto projects = list_listed_projects(vault_root);
  const fs::path projects_root = vault_root / PROJECTS_DIRNAME;
  Searcher clients(query, limit);
  for (const auto& project : projects) {
    if (clients.full()) break;
    clients.search_client(project.meta, projects_root / project.meta.slug);
  }
  std::vector<SearchHit> hits = clients.take();
  const FileDescriptor projects_folder(
      ::open(projects_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (hits.size() >= limit || projects_folder.get() < 0) return hits;

  // Each project's files are searched on their own, into the project's
  // place; past a few dozen projects two threads share them, each claiming
  // runs of projects in turn. Once the runs claimed hold enough hits no more
  // are claimed: every project before them is searched, so the best hits
  // are all there.
  const std::size_t wanted = limit - hits.size();
  std::vector<std::vector<SearchHit>> found(projects.size());
  std::atomic<std::size_t> next_run{0};
  std::atomic<std::size_t> found_count{0};
  const auto search_runs = [&] {
    Searcher searcher(query, wanted);
    std::string text;
    while (found_count.load() < wanted) {
      const std::size_t start = next_run.fetch_add(RUN);
      if (start >= projects.size()) break;
      const std::size_t end = std::min(projects.size(), start + RUN);
      for (std::size_t i = start; i < end; ++i) {
        search_project(searcher, projects_folder.get(), projects_root, projects[i].meta, text);
        found[i] = searcher.take();
        found_count += found[i].size();
      }
    }
  };
  core::run_on_two_threads(projects.size() >= 4 * RUN, search_runs);
  for (auto& project_hits : found) {
    for (auto& hit : project_hits) {
      if (hits.size() >= limit) return hits;
      hits.push_back(std::move(hit));
    }
  }
  return hits;
}

}  // namespace orvik::project
