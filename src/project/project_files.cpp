#include "project/project_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "core/files.h"
#include "core/quoting.h"
#include "core/random_id.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

bool is_slug_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// A name the listing would show: no hidden or bookkeeping entry.
bool is_listed_name(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  return std::find(EXCLUDED_PROJECT_FILES.begin(), EXCLUDED_PROJECT_FILES.end(), name) ==
         EXCLUDED_PROJECT_FILES.end();
}

// Size and modification time as the file system reports them, links followed.
ProjectFile file_entry(const std::string& name, const struct stat& info) {
  const double modified =
      static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  return ProjectFile{name, static_cast<std::int64_t>(info.st_size), modified};
}

// The projects root with its links resolved, worked out once per vault:
// resolving a path costs a readlink for every component of it, and the root
// is the same for every request. The remembered form is used while both the
// given path and the resolved one still lead to the folder it was resolved
// from (two stats, one when they are the same path). A folder on the
// resolved path later replaced by a link to the same place is not noticed:
// the remembered path still leads to the projects, unresolved.
class ResolvedRoot {
 public:
  fs::path of(const fs::path& given) {
    struct stat now {};
    const bool exists = ::stat(given.c_str(), &now) == 0;
    if (exists) {
      const std::lock_guard lock(mutex_);
      struct stat then {};
      if (known_ && given_ == given && same_folder(now)) {
        // Without links on the way, the one stat above has checked both.
        if (resolved_is_given_) return resolved_;
        if (::stat(resolved_.c_str(), &then) == 0 && then.st_dev == device_ && then.st_ino == inode_)
          return resolved_;
      }
    }
    fs::path resolved = fs::weakly_canonical(given);
    struct stat then {};
    if (exists && ::stat(resolved.c_str(), &then) == 0 && then.st_dev == now.st_dev && then.st_ino == now.st_ino) {
      resolved_is_given_ = resolved == given;
      const std::lock_guard lock(mutex_);
      given_ = given;
      resolved_ = resolved;
      device_ = now.st_dev;
      inode_ = now.st_ino;
      known_ = true;
    }
    return resolved;
  }

 private:
  bool same_folder(const struct stat& info) const { return info.st_dev == device_ && info.st_ino == inode_; }

  std::mutex mutex_;
  bool known_ = false;
  bool resolved_is_given_ = false;
  fs::path given_;
  fs::path resolved_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace

bool is_safe_slug(std::string_view slug) {
  return !slug.empty() && slug.front() != '.' &&
         std::all_of(slug.begin(), slug.end(), is_slug_character);
}

bool is_plain_name(std::string_view name) {
  // A NUL would cut the name short in every system call; other control
  // characters never name a file a person made.
  const bool has_control = std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  return !name.empty() && name != "." && name != ".." && !has_control &&
         name.find_first_of("/\\") == std::string_view::npos;
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

ProjectLocation locate_project(const fs::path& vault_root, std::string_view slug) {
  using Status = ProjectLocation::Status;
  if (!is_safe_slug(slug)) return {Status::invalid_slug, {}};
  static ResolvedRoot resolved_root;
  const fs::path given_root = fs::absolute(vault_root / PROJECTS_DIRNAME);
  const fs::path projects_root = resolved_root.of(given_root);
  fs::path candidate = projects_root / slug;
  // A safe slug is one plain name: unless it is a link, the folder resolves
  // to itself under the resolved root. A link is resolved in full, against a
  // root resolved afresh.
  struct stat link {};
  if (::lstat(candidate.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    const fs::path fresh_root = fs::weakly_canonical(given_root);
    candidate = fresh_root / slug;
    if (!lies_inside(fs::weakly_canonical(candidate), fresh_root)) return {Status::invalid_slug, {}};
  }
  std::error_code ignored;
  if (!fs::is_regular_file(candidate / INDEX_FILENAME, ignored)) return {Status::not_found, {}};
  return {Status::found, std::move(candidate)};
}

bool is_temporary_name(std::string_view name) {
  if (core::is_temporary_file_name(name)) return true;
  return name.starts_with('.') && name.find(".creating-") != std::string_view::npos;
}

std::string creating_folder_name(std::string_view slug) {
  return "." + std::string(slug) + ".creating-" + core::random_hex(12);
}

bool sweep_if_temporary(const fs::path& path) {
  if (!is_temporary_name(path.filename().string())) return false;
  std::error_code error;
  const auto modified = fs::last_write_time(path, error);
  if (error) return true;
  const auto age = fs::file_time_type::clock::now() - modified;
  if (age > STALE_TEMPORARY_AGE) fs::remove_all(path, error);
  return true;
}

bool is_leftover_folder(const fs::path& folder) {
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(folder, error)) || !fs::is_directory(folder, error)) {
    return false;
  }
  bool any = false;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!is_temporary_name(it->path().filename().string())) return false;
    if (!fs::is_regular_file(it->symlink_status(error))) return false;
    any = true;
  }
  return any && !error;
}

std::vector<ProjectFile> list_project_files(const fs::path& project_dir) {
  const fs::path real_folder = fs::canonical(project_dir);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(project_dir)) {
    if (sweep_if_temporary(entry.path())) continue;
    std::string name = entry.path().filename().string();
    if (is_listed_name(name)) names.push_back(std::move(name));
  }
  // Byte order of UTF-8 is code-point order.
  std::sort(names.begin(), names.end());
  std::vector<ProjectFile> files;
  for (const auto& name : names) {
    const fs::path path = project_dir / name;
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    // A link out of the folder is not the project's file and cannot be read here.
    if (error || !lies_inside(target, real_folder)) continue;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    files.push_back(file_entry(name, info));
  }
  return files;
}

fs::path safe_child(const fs::path& project_dir, std::string_view name) {
  if (!is_plain_name(name)) throw core::InvalidInputError("Invalid filename");
  const fs::path child = project_dir / name;
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(child, error))) return child;
  // A link counts only when it ends inside the project; a dangling one could
  // be created anywhere by a write.
  const fs::path target = fs::canonical(child, error);
  if (error || !lies_inside(target, fs::weakly_canonical(project_dir))) {
    throw core::InvalidInputError("Invalid filename");
  }
  return child;
}

fs::path bookkeeping_file(const fs::path& project_dir, std::string_view relative) {
  std::error_code error;
  fs::path path = project_dir;
  for (const auto& part : fs::path(relative)) {
    path /= part;
    if (!fs::is_symlink(fs::symlink_status(path, error))) continue;
    // Resolved only when a link is on the way: most requests meet none.
    const fs::path real_folder = fs::weakly_canonical(project_dir, error);
    const fs::path target = fs::canonical(path, error);
    if (error || !lies_inside(target, real_folder)) {
      throw core::InvalidInputError(core::quote_value(relative) +
                                    " leads outside the project folder");
    }
  }
  return path;
}

NotTextError::NotTextError(std::string_view name)
    : core::Error("File " + core::quote_value(name) +
                  " is not UTF-8 text and cannot be previewed") {}

namespace {

fs::path regular_file_or_not_found(fs::path path, std::string_view name) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    throw core::NotFoundError(path, "File " + core::quote_value(name) + " not found");
  }
  return path;
}

}  // namespace

fs::path existing_project_file(const fs::path& project_dir, std::string_view name) {
  return regular_file_or_not_found(safe_child(project_dir, name), name);
}

fs::path named_project_file(const fs::path& project_dir, std::string_view name) {
  if (!is_plain_name(name)) throw core::InvalidInputError("Invalid filename");
  return regular_file_or_not_found(project_dir / name, name);
}

ProjectFileText open_project_file_text(const fs::path& project_dir, std::string_view name,
                                       std::uint64_t whole_up_to) {
  auto file = core::ReadOnlyFile::open(existing_project_file(project_dir, name));
  if (file->size() <= whole_up_to) {
    std::string text = file->read_all();
    if (!core::is_valid_utf8(text)) throw NotTextError(name);
    return {std::move(text), nullptr};
  }
  if (!file->holds_utf8()) throw NotTextError(name);
  return {{}, std::move(file)};
}

void write_project_file(const fs::path& project_dir, std::string_view name,
                        std::string_view content) {
  core::atomic_write_text(safe_child(project_dir, name), content);
}

}  // namespace orvik::project
