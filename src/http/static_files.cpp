#include "http/static_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvik::http {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".md", "text/markdown; charset=utf-8"},
}};

// The built front end loads its module scripts and style sheets from its own
// origin and talks only to its own API; Vite inlines small images and fonts
// as data: addresses. Nothing inline may run, nothing may frame it.
constexpr std::string_view kFrontEndPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'self'; "
    "form-action 'self'; frame-ancestors 'none'";

Response not_found() { return Response::error(404, "Not Found"); }

bool lies_within(const fs::path& candidate, const fs::path& root) {
  return std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end()).first == root.end();
}

// A decoded segment that could leave the folder or name something odd.
bool is_unsafe_segment(std::string_view segment) {
  return segment == "." || segment == ".." ||
         segment.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

// The file itself, symbolic links resolved, when it is a regular file inside root.
std::optional<fs::path> resolve_regular_file(const fs::path& candidate, const fs::path& root) {
  std::error_code error;
  const fs::path resolved = fs::canonical(candidate, error);
  if (error || !lies_within(resolved, root) || !fs::is_regular_file(resolved, error)) return std::nullopt;
  return resolved;
}

Response file_response(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return not_found();
  std::ostringstream content;
  content << in.rdbuf();
  Response response = Response::text(content.str(), std::string(content_type_for(file)));
  response.headers.set("Content-Security-Policy", std::string(kFrontEndPolicy));
  response.headers.set("X-Content-Type-Options", "nosniff");
  return response;
}

// What the candidate is when no component under the root is a link: then it
// is its own resolved path (the root is resolved and no segment is "." or
// ".."), found with one lstat per segment instead of a readlink for every
// component from "/" on. `link` means that resolving is needed after all.
enum class PlainKind { missing, folder, file, other, link };

PlainKind plain_kind(const fs::path& root, const std::vector<std::string>& segments) {
  struct stat info {};
  if (segments.empty()) {
    if (::lstat(root.c_str(), &info) != 0) return PlainKind::missing;
  }
  fs::path path = root;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    path /= segments[i];
    if (::lstat(path.c_str(), &info) != 0) return PlainKind::missing;
    if (S_ISLNK(info.st_mode)) return PlainKind::link;
    if (i + 1 < segments.size() && !S_ISDIR(info.st_mode)) return PlainKind::missing;
  }
  if (S_ISLNK(info.st_mode)) return PlainKind::link;
  if (S_ISDIR(info.st_mode)) return PlainKind::folder;
  return S_ISREG(info.st_mode) ? PlainKind::file : PlainKind::other;
}

// A folder's index.html, by lstat when it is no link.
std::optional<fs::path> folder_index(const fs::path& folder, const fs::path& root) {
  fs::path index = folder / "index.html";
  struct stat info {};
  if (::lstat(index.c_str(), &info) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) return resolve_regular_file(index, root);
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return index;
}

}  // namespace

StaticFolder::StaticFolder(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw std::invalid_argument("not a directory: " + folder.string());
  }
  root_ = fs::canonical(folder);
}

Response StaticFolder::serve(std::string_view rest, std::string_view request_path) const {
  if (rest.empty()) return Response::redirect(std::string(request_path) + "/");

  const auto segments = split_path(rest);
  fs::path candidate = root_;
  std::vector<std::string> decoded;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool is_last = i + 1 == segments.size();
    if (segments[i].empty()) {
      if (is_last) break;  // trailing "/": a folder request
      return not_found();
    }
    std::string segment = decode_segment(segments[i]);
    if (is_unsafe_segment(segment)) return not_found();
    candidate /= segment;
    decoded.push_back(std::move(segment));
  }

  switch (plain_kind(root_, decoded)) {
    case PlainKind::missing:
    case PlainKind::other:
      return not_found();
    case PlainKind::folder: {
      if (!request_path.ends_with('/')) return Response::redirect(std::string(request_path) + "/");
      const auto index = folder_index(candidate, root_);
      return index ? file_response(*index) : not_found();
    }
    case PlainKind::file:
      if (rest.ends_with('/')) return not_found();
      return file_response(candidate);
    case PlainKind::link:
      break;
  }

  std::error_code error;
  const fs::path resolved = fs::canonical(candidate, error);
  if (error || !lies_within(resolved, root_)) return not_found();
  if (fs::is_directory(resolved, error)) {
    if (!request_path.ends_with('/')) return Response::redirect(std::string(request_path) + "/");
    const auto index = resolve_regular_file(resolved / "index.html", root_);
    return index ? file_response(*index) : not_found();
  }
  if (rest.ends_with('/')) return not_found();
  const auto file = resolve_regular_file(resolved, root_);
  return file ? file_response(*file) : not_found();
}

std::string_view content_type_for(const fs::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kContentTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace orvik::http
