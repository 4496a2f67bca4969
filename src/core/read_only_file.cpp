/*
 * Reads a file through one descriptor, which open obtains and the destructor closes, so reads stay
 * with the opened file even if its path is later renamed or replaced. read_all and holds_utf8 both
 * build on read_at, which passes explicit offsets and leaves no shared file position to disturb.
 * The size is taken once at opening and bounds both of them, so bytes appended later are not seen.
 */
#include "core/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace orvik::core {

namespace {

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes a sequence has from its lead byte; 1 for anything that is not a lead
// (the checker then reports it where it stands).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Where the last whole sequence of `bytes` ends: a sequence cut by the end of
// the piece is held back for the next one.
std::size_t whole_sequences_end(std::string_view bytes) {
  const std::size_t size = bytes.size();
  // The lead byte of a sequence lies within its last four bytes. For a piece ending in 0xE2 0x82,
  // the lead is met at back 2 but needs 3 bytes, so both are held back.
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if (is_continuation(byte)) continue;
    return sequence_length(byte) > back ? size - back : size;
  }
  return size;
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(fs::path path, int descriptor, std::uint64_t size)
    : path_(std::move(path)), descriptor_(descriptor), size_(size) {}

ReadOnlyFile::~ReadOnlyFile() { ::close(descriptor_); }

std::shared_ptr<const ReadOnlyFile> ReadOnlyFile::open(const fs::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    if (errno == ENOENT) throw NotFoundError(path);
    throw_errno("cannot open file", path);
  }
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    // close may change errno, which throw_errno reads.
    const int saved = errno;
    ::close(descriptor);
    errno = saved;
    throw_errno("cannot inspect file", path);
  }
  return std::shared_ptr<const ReadOnlyFile>(
      new ReadOnlyFile(path, descriptor, static_cast<std::uint64_t>(info.st_size)));
}

std::size_t ReadOnlyFile::read_at(std::uint64_t offset, std::span<char> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = ::pread(descriptor_, into.data() + done, into.size() - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot read file", path_);
    }
    // End of file: the caller gets a short count, not an error.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::string ReadOnlyFile::read_all() const {
  std::string data(size_, '\0');
  // Drops the unread tail if the file has shrunk since it was opened.
  data.resize(read_at(0, data));
  return data;
}

bool ReadOnlyFile::holds_utf8(std::size_t piece) const {
  // At most three bytes are ever held back, so a full piece still fits behind them.
  std::vector<char> buffer(piece + 4);
  std::size_t held = 0;  // bytes of a cut sequence at the buffer's start
  std::uint64_t offset = 0;
  while (offset < size_) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece, size_ - offset));
    const std::size_t got = read_at(offset, std::span(buffer.data() + held, wanted));
    if (got == 0) break;
    offset += got;
    const std::string_view bytes(buffer.data(), held + got);
    // The last piece is checked whole, so a sequence cut off by the end of the file counts as
    // invalid.
    const std::size_t end = offset < size_ ? whole_sequences_end(bytes) : bytes.size();
    if (!is_valid_utf8(bytes.substr(0, end))) return false;
    held = bytes.size() - end;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end(), buffer.begin());
  }
  return held == 0 || is_valid_utf8(std::string_view(buffer.data(), held));
}

}  // namespace orvik::core
