/*
 * Takes snapshots of file metadata that can be compared field by field, and reads the wall clock
 * in the same unit, nanoseconds since 1970, so file times can be set against the present.
 */
#include "core/file_identity.h"

#include <sys/stat.h>
#include <time.h>

namespace orvik::core {

namespace {

std::int64_t nanoseconds(const struct timespec& time) {
  // Widened before the multiplication, which is then done in 64 bits even where time_t is
  // narrower.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity identity_from(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::uint32_t>(info.st_mode), static_cast<std::int64_t>(info.st_size),
                      nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

}  // namespace

bool FileIdentity::is_regular() const { return S_ISREG(mode); }

bool FileIdentity::settled_before(std::int64_t before_ns) const {
  // Both times count, because a program can set the modification time back but the change time
  // still records that. A time equal to the limit counts as settled.
  return changed_ns <= before_ns && modified_ns <= before_ns;
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return identity_from(info);
}

std::optional<FileIdentity> link_identity_of(const std::filesystem::path& file) {
  struct stat info {};
  // lstat describes a link itself, so is_regular() is false for a link even when its target is a
  // regular file.
  if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
  return identity_from(info);
}

std::int64_t wall_clock_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

}  // namespace orvik::core
