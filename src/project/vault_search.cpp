#include "project/vault_search.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "core/case_folding.h"
#include "core/files.h"
#include "core/utf8.h"
#include "project/project_files.h"
#include "project/project_listing.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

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

class Searcher {
 public:
  Searcher(std::string_view query, std::size_t limit) : limit_(limit) {
    core::append_lower_case(query_, query);
  }

  bool full() const { return hits_.size() >= limit_; }
  std::vector<SearchHit> take() { return std::move(hits_); }

  // Every line of the text that holds the query; the first match in each.
  // The whole text is lowered once and searched as one piece, so a file
  // without the query costs one pass and one search; lines are found only
  // around matches. A lowered line holds as many code points as its
  // original, and as many line feeds come before it.
  void search_text(std::string_view text, const ProjectMeta& project, const std::string& file) {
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
      std::string_view line = text.substr(original_begin, original_end - original_begin);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::size_t start = code_points_in(lowered.substr(lowered_begin, at - lowered_begin));
      SearchHit hit = hit_in_line(line, {start, start + code_points_in(query_)});
      hit.slug = project.slug;
      hit.client = project.client;
      hit.file = file;
      hit.line = line_number;
      hits_.push_back(std::move(hit));
      if (lowered_end >= lowered.size()) break;
      at = lowered.find(query_, lowered_end + 1);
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
  std::string query_;
  std::string lowered_;
  std::size_t limit_;
  std::vector<SearchHit> hits_;
};

// The project's own Markdown files by name, then its notes and comments.
std::vector<std::string> searched_files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& file : list_project_files(folder)) {
    const fs::path name(file.name);
    std::string extension = name.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    if (extension == ".md") names.push_back(file.name);
  }
  names.emplace_back(NOTES_FILENAME);
  names.emplace_back(COMMENTS_FILENAME);
  return names;
}

// The file's text when it is a readable UTF-8 file inside the project.
std::optional<std::string> searchable_text(const fs::path& folder, const std::string& name) {
  try {
    const fs::path path = existing_project_file(folder, name);
    std::string text = core::read_file_bytes(path);
    if (!core::is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<SearchHit> search_vault(const fs::path& vault_root, std::string_view query,
                                    std::size_t limit) {
  Searcher searcher(query, limit);
  // A match lies within one line, so a query holding a line break finds nothing.
  if (query.empty() || limit == 0 || query.find_first_of("\r\n") != std::string_view::npos) return {};
  const auto projects = list_listed_projects(vault_root);
  const fs::path projects_root = vault_root / PROJECTS_DIRNAME;
  for (const auto& project : projects) {
    if (searcher.full()) break;
    searcher.search_client(project.meta, projects_root / project.meta.slug);
  }
  for (const auto& project : projects) {
    if (searcher.full()) break;
    const fs::path folder = projects_root / project.meta.slug;
    std::vector<std::string> names;
    try {
      names = searched_files(folder);
    } catch (const std::exception&) {
      continue;  // a folder that cannot be listed is passed over
    }
    for (const auto& name : names) {
      if (searcher.full()) break;
      if (auto text = searchable_text(folder, name))
        searcher.search_text(*text, project.meta, name);
    }
  }
  return searcher.take();
}

}  // namespace orvik::project
