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
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/event_queue.h"

namespace orvik::operator_app {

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
  std::string text_;
  std::vector<std::size_t> ends_;
  std::size_t count_ = 0;
  std::uint64_t bytes_ = 0;
  std::optional<Stored> stored_;
};

}  // namespace orvik::operator_app
