#pragma once
// A file opened once and read in pieces at given offsets, so that a large
// file is never held whole in memory. Reads from several threads are fine
// (each names its own offset). The size is the one seen at opening: a file
// replaced by a rename meanwhile is still the old one through this handle.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace orvik::core {

class ReadOnlyFile {
 public:
  // NotFoundError when nothing is there; std::filesystem::filesystem_error
  // for other failures.
  static std::shared_ptr<const ReadOnlyFile> open(const std::filesystem::path& path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

  // Up to `into.size()` bytes from `offset`; fewer only where the file ends
  // (0 past its end). Throws std::filesystem::filesystem_error.
  std::size_t read_at(std::uint64_t offset, std::span<char> into) const;
  // size() bytes from the start (fewer if the file shrank since).
  std::string read_all() const;

  // Whether every byte from the start to size() is UTF-8, checked `piece`
  // bytes at a time.
  bool holds_utf8(std::size_t piece = 1024 * 1024) const;

 private:
  ReadOnlyFile(std::filesystem::path path, int descriptor, std::uint64_t size);

  std::filesystem::path path_;
  int descriptor_;
  std::uint64_t size_;
};

}  // namespace orvik::core
