#pragma once
// The events of one run as their one-line JSON texts, for streams that join
// late. While the run goes on they are kept in memory as the very bytes the
// stage's history file gets (each line and its line break, one text), so an
// event costs an append and no allocation of its own, and the frames the
// live streams got are freed once written. Once in the history file, a
// transcript past MEMORY_BOUND bytes is dropped from memory (with the heap
// given back), and a replay reads it back from the file: the same lines, in
// the same order, a piece at a time as the reader takes them. Used on the
// server's loop thread only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <new>

#include "http/event_queue.h"

namespace orvik::operator_app {

// A growing array of plain values kept with realloc: a large one then grows
// by moving its pages rather than by copying into freshly faulted ones, as
// a doubling std::string or std::vector does (most of an event's cost when
// a run keeps its transcript that way).
template <class T>
class GrowingArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowingArray() = default;
  ~GrowingArray() { std::free(data_); }
  GrowingArray(const GrowingArray&) = delete;
  GrowingArray& operator=(const GrowingArray&) = delete;

  void append(const T* values, std::size_t count) {
    if (count == 0) return;
    if (count > capacity_ - size_) grow(count);
    std::memcpy(data_ + size_, values, count * sizeof(T));
    size_ += count;
  }
  void push_back(T value) { append(&value, 1); }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  // Frees the memory too.
  void release() {
    std::free(std::exchange(data_, nullptr));
    size_ = capacity_ = 0;
  }

 private:
  void grow(std::size_t count) {
    const std::size_t wanted = std::max({size_ + count, 2 * capacity_, 4096 / sizeof(T)});
    void* grown = std::realloc(data_, wanted * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = wanted;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class RunTranscript {
 public:
  // Below the event queue's limit, so a replay from memory always fits in
  // one queue.
  static constexpr std::size_t MEMORY_BOUND = 4 * 1024 * 1024;

  void add(std::string_view line);
  // The line of a frame ("data: " + line + "\n\n"); a replay builds that same
  // frame from it again.
  void add(const http::Frame& frame);
  bool empty() const { return count_ == 0; }
  // Line bytes, each with its line break, as the history file holds them.
  std::uint64_t bytes() const { return bytes_; }
  bool in_memory() const { return !stored_; }

  // Appends the lines to the stage's history file; past the bound they are
  // then forgotten here. Throws what the append throws (nothing is forgotten).
  void append_to_history(const std::filesystem::path& project_dir, const std::string& stage_id);

  // Queues the frame of every line so far; with `then_finish`, the end
  // marker after the last. From memory at once; from the history file in
  // pieces, each queued once the reader has taken most of the one before.
  void replay(const std::shared_ptr<http::EventQueue>& queue, bool then_finish) const;

 private:
  struct Stored {
    std::filesystem::path file;
    std::uint64_t offset = 0;
  };

  // Every line followed by "\n"; ends_ holds where each line's break is, so
  // a replay gives back exactly the lines added.
  GrowingArray<char> text_;
  GrowingArray<std::size_t> ends_;
  std::size_t count_ = 0;
  std::uint64_t bytes_ = 0;
  std::optional<Stored> stored_;
};

}  // namespace orvik::operator_app
