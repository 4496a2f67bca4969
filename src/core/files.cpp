/*
 * Reads, replaces, appends to and renames files through POSIX calls, which give control over
 * flushing and renaming. A replacement is written to a sibling temporary file, flushed, closed and
 * renamed over the target, and then the folder is flushed; an append works on the file itself and
 * remembers its old size for undoing. Both keep the first error as a number, clean up, and only
 * then throw, since cleanup calls can overwrite errno. The last functions recognise and clear
 * temporary files left behind.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/errors.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace orvik::core {

namespace {
// Reads errno itself, so no other call that could change it may come between the failure and this
// one.
[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}
}  // namespace

std::string read_file_bytes(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw NotFoundError(path);
    throw_errno("cannot open file", path);
  }
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read's own error is put back before it is thrown.
      const int saved = errno;
      ::close(fd);
      errno = saved;
      throw_errno("cannot read file", path);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

std::string read_text_file(const fs::path& path) {
  std::string data = read_file_bytes(path);
  if (auto fault = find_utf8_fault(data)) throw InvalidInputError(fault->message);
  return data;
}

namespace {

[[noreturn]] void throw_write_error(const fs::path& path, int error) {
  throw WriteError(path, std::error_code(error, std::generic_category()));
}

// Writes everything or returns the errno of the failure (0 on success).
int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only part of the data: if 6 of 10 bytes land, the next round offers the
    // remaining 4.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

// A rename is durable only once its folder has been flushed too.
void sync_folder(const fs::path& folder) {
  // The parent path of a bare name such as "a.md" is empty, and stands for the current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void atomic_write_text(const fs::path& path, std::string_view content,
                       std::string_view temp_suffix) {
  fs::path target = path;
  std::error_code ec;
  // Renaming over a link would replace the link itself, so the file it leads to becomes the
  // target.
  if (fs::is_symlink(fs::symlink_status(path, ec))) target = fs::canonical(path);
  // The temporary file sits beside the target because a rename cannot cross file systems.
  const fs::path temp = target.parent_path() / (target.filename().string() + std::string(temp_suffix));

  // A leftover of the same name is emptied and reused. Concurrent writers of one path therefore
  // need different suffixes.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw_write_error(target, errno);
  // Flushed before the rename, so a crash leaves the old or the new whole
  // file, never an empty one under the real name.
  int error = write_all(fd, content);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // close can report a late write failure, but an earlier error is kept because it names the real
  // cause.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    throw_write_error(target, error);
  }
  sync_folder(target.parent_path());
}

void append_text(const fs::path& path, std::string_view text) {
  bool created = false;
  // Opened without O_CREAT first, so that `created` tells whether this call made the file. O_EXCL
  // below keeps that true if another process creates it in between: the second open then fails
  // instead of claiming it.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    created = fd >= 0;
  }
  if (fd < 0) throw_write_error(path, errno);
  struct stat info {};
  // The size is taken before anything is written, as the point to cut back to if the append fails.
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    throw_write_error(path, error);
  }
  int error = write_all(fd, text);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (error != 0) {
    // Whatever part landed goes again: the file is as it was.
    if (::ftruncate(fd, info.st_size) != 0) {
      // Nothing more can be done; the caller hears of the first failure.
    }
    ::close(fd);
    if (created) ::unlink(path.c_str());
    throw_write_error(path, error);
  }
  if (::close(fd) != 0) throw_write_error(path, errno);
  // Only a new file adds an entry to the folder; appending to an existing one leaves the entries
  // as they were.
  if (created) sync_folder(path.parent_path());
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
#if defined(__linux__)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // EINVAL and ENOSYS mean that the flag or the call is not supported, so the plain rename below
  // is tried; other errors are final.
  if (errno != EINVAL && errno != ENOSYS) throw_errno("cannot rename", from);
  // A file system without the flag: a folder still cannot replace a
  // non-empty folder, which is all this is used for.
#endif
  std::error_code ec;
  // The status is that of the path itself, so even a link with no target counts as something in
  // the way.
  if (fs::exists(fs::symlink_status(to, ec))) return false;
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno == EEXIST || errno == ENOTEMPTY) return false;
  throw_errno("cannot rename", from);
}

bool is_temporary_file_name(std::string_view name) {
  // The length check leaves out a file named just ".tmp", which has no name before the suffix.
  return name.size() > 4 && name.ends_with(".tmp");
}

void remove_stale_temporary_files(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!is_temporary_file_name(it->path().filename().string())) continue;
    std::error_code entry_error;
    // is_regular_file follows links, so a link to a regular file has to be ruled out separately.
    if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error)) continue;
    const auto modified = fs::last_write_time(it->path(), entry_error);
    // A file whose age cannot be read is kept, and so is one exactly at the limit. Errors here
    // affect one entry and do not end the loop.
    if (!entry_error && now - modified > STALE_TEMPORARY_AGE) fs::remove(it->path(), entry_error);
  }
}

}  // namespace orvik::core
