#include "project/folder_scans.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "workflow/workflow_overrides.h"

namespace orvik::project {

namespace {

// Past this many folders the kept looks are dropped and gathered anew, so
// that folders deleted long ago do not pile up.
constexpr std::size_t MAX_KEPT = 100000;

// What one read of the entries gave; `certain` when the entries alone
// decided it.
struct Reading {
  FolderScan scan;
  bool certain = false;
};

// No overlay file in the folder, looked for by path (links followed).
bool overlay_missing(int folder, const char* name) {
  struct stat info {};
  if (::fstatat(folder, name, &info, 0) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

bool is_regular_file_at(int folder, const char* name) {
  struct stat info {};
  return ::fstatat(folder, name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

void take_entry(int folder, const char* name, unsigned char type, Reading& reading) {
  const bool decided_by_type = type != DT_LNK && type != DT_UNKNOWN;
  if (std::string_view(name) == workflow::OVERRIDE_FILENAME) {
    if (!decided_by_type) reading.certain = false;
    reading.scan.without_overlay = !decided_by_type && overlay_missing(folder, name);
    return;
  }
  auto copy = parse_conflict_copy_name(name);
  if (!copy) return;
  if (!decided_by_type) reading.certain = false;
  if (decided_by_type ? type == DT_REG : is_regular_file_at(folder, name)) {
    reading.scan.copies.push_back(std::move(*copy));
  }
}

// The folder's entries read straight from the kernel: the listing reads
// thousands of folders, and a directory stream would allocate for each.
Reading read_folder(int parent, const char* name) {
  Reading reading;
  reading.scan.without_overlay = true;
  reading.certain = true;
  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    std::string overlay = std::string(name) + "/" + workflow::OVERRIDE_FILENAME;
    return {FolderScan{overlay_missing(parent, overlay.c_str()), {}}, false};
  }
  alignas(8) char buffer[16384];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) reading.certain = false;
      break;
    }
    for (long at = 0; at < got;) {
      // linux_dirent64: inode, offset, record length, type, name.
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      const auto type = static_cast<unsigned char>(buffer[at + 18]);
      const char* entry = buffer + at + 19;
      at += length;
      if (entry[0] == '.' && (entry[1] == '\0' || (entry[1] == '.' && entry[2] == '\0'))) continue;
      take_entry(folder, entry, type, reading);
    }
  }
  ::close(folder);
  std::sort(reading.scan.copies.begin(), reading.scan.copies.end(),
            [](const ConflictCopy& a, const ConflictCopy& b) { return a.name < b.name; });
  return reading;
}

core::FileIdentity identity_from(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint32_t>(info.st_mode),
          static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
          static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

}  // namespace

FolderScans::FolderScans(std::chrono::nanoseconds settle) : settle_(settle) {}

FolderScan FolderScans::scan(int parent, const char* name) {
  // The clock first: a folder changed after it is never taken for settled.
  const std::int64_t settled_before = core::wall_clock_ns() - settle_.count();
  struct stat info {};
  if (::fstatat(parent, name, &info, 0) != 0) return read_folder(parent, name).scan;
  const core::FileIdentity identity = identity_from(info);
  const Key key{identity.device, identity.inode};
  {
    const std::lock_guard lock(mutex_);
    const auto found = kept_.find(key);
    if (found != kept_.end() && found->second.folder == identity) {
      FolderScan scan{found->second.without_overlay, {}};
      if (found->second.copies) scan.copies = *found->second.copies;
      return scan;
    }
  }
  Reading reading = read_folder(parent, name);
  const bool keep = reading.certain && identity.settled_before(settled_before);
  const std::lock_guard lock(mutex_);
  if (!keep) {
    kept_.erase(key);
    return std::move(reading.scan);
  }
  if (kept_.size() >= MAX_KEPT) kept_.clear();
  std::shared_ptr<const std::vector<ConflictCopy>> copies;
  if (!reading.scan.copies.empty())
    copies = std::make_shared<const std::vector<ConflictCopy>>(reading.scan.copies);
  kept_[key] = Kept{identity, reading.scan.without_overlay, std::move(copies)};
  return std::move(reading.scan);
}

FolderScan FolderScans::scan(const std::filesystem::path& folder) {
  return scan(AT_FDCWD, folder.c_str());
}

}  // namespace orvik::project
