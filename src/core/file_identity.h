#pragma once
// What a file looked like when it was read, to tell later whether it may
// have changed since: device, inode, type, size, modification and change
// times. A file whose last change lies within the settle time of the moment
// it was looked at is not trusted to show a later change in the same clock
// tick, so what was read from it is not kept.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvik::core {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;

  bool is_regular() const;
  // Whether the file's last change lies before `before_ns` (wall clock).
  bool settled_before(std::int64_t before_ns) const;
};

// The file's identity, following links; nothing when it cannot be looked at.
std::optional<FileIdentity> identity_of(const std::filesystem::path& file);
// The same for the path itself, a link not followed.
std::optional<FileIdentity> link_identity_of(const std::filesystem::path& file);

// The wall clock in nanoseconds, as file times are kept.
std::int64_t wall_clock_ns();

// How long ago a file's last change must lie for what was read from it to be
// kept.
inline constexpr std::chrono::nanoseconds SETTLE_TIME = std::chrono::seconds(1);

}  // namespace orvik::core
