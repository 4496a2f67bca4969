#include "operator/run_transcript.h"

#include <malloc.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "core/logging.h"
#include "core/read_only_file.h"
#include "http/event_queue.h"
#include "project/stage_history.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = core::get_logger("operator");
  return instance;
}

// A frame's line lies between "data: " and "\n\n".
constexpr std::size_t FRAME_HEAD = 6;
constexpr std::size_t FRAME_OVERHEAD = 8;

// A replay queues more once fewer bytes than this wait for its reader.
constexpr std::size_t REFILL_BELOW = 1024 * 1024;
constexpr std::size_t PIECE_BYTES = 256 * 1024;
// A replay from memory queues its frames joined in pieces of about this
// size: the reader writes the same bytes, with far fewer frames to make.
constexpr std::size_t REPLAY_FRAME_BYTES = 64 * 1024;

std::string frame_of(std::string_view line) {
  std::string frame;
  frame.reserve(line.size() + 8);
  frame.append("data: ").append(line).append("\n\n");
  return frame;
}

std::uint64_t size_or_zero(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

// Reads one transcript back from its place in a history file and queues its
// frames as the reader makes room.
class HistoryReplay {
 public:
  HistoryReplay(std::shared_ptr<const core::ReadOnlyFile> file, std::uint64_t offset, std::uint64_t bytes,
                bool then_finish)
      : file_(std::move(file)), next_(offset), end_(offset + bytes), then_finish_(then_finish) {}

  void fill(http::EventQueue& queue) {
    while (queue.is_open() && queue.queued_bytes() < REFILL_BELOW) {
      if (next_ >= end_) return end(queue);
      std::string piece(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE_BYTES, end_ - next_)), '\0');
      std::size_t got = 0;
      try {
        got = file_->read_at(next_, piece);
      } catch (const std::exception& failure) {
        logger()->warn("Replay of a stage transcript stopped: {}", failure.what());
      }
      if (got == 0) return end(queue);
      next_ += got;
      piece.resize(got);
      partial_ += piece;
      std::size_t start = 0;
      for (std::size_t stop; (stop = partial_.find('\n', start)) != std::string::npos; start = stop + 1) {
        if (stop > start) queue.push(frame_of(std::string_view(partial_).substr(start, stop - start)));
      }
      partial_.erase(0, start);
    }
  }

 private:
  void end(http::EventQueue& queue) {
    if (!partial_.empty()) queue.push(frame_of(std::exchange(partial_, std::string())));
    if (then_finish_) queue.finish();
    next_ = end_;
  }

  std::shared_ptr<const core::ReadOnlyFile> file_;
  std::uint64_t next_;
  std::uint64_t end_;
  bool then_finish_;
  std::string partial_;  // a line cut by the end of a piece
};

}  // namespace

void RunTranscript::add(std::string_view line) {
  // A transcript read back from the history file replays that file's span:
  // a line added after it went there would not be in it.
  if (stored_) return;
  text_.append(line.data(), line.size());
  ends_.push_back(text_.size());
  text_.push_back('\n');
  ++count_;
  bytes_ += line.size() + 1;
}

void RunTranscript::add(const http::Frame& frame) {
  add(std::string_view(*frame).substr(FRAME_HEAD, frame->size() - FRAME_OVERHEAD));
}

void RunTranscript::append_to_history(const fs::path& project_dir, const std::string& stage_id) {
  const fs::path file = project::stage_history_path(project_dir, stage_id);
  const std::uint64_t before = size_or_zero(file);
  // What project::append_stage_history does with a list of lines, from the
  // text that already holds them with their breaks: it lands whole or not at all.
  fs::create_directories(file.parent_path());
  core::append_text(file, std::string_view(text_.data(), text_.size()));
  if (bytes_ <= MEMORY_BOUND) return;
  // Only a transcript found exactly where it was appended is read back from
  // there; anything else (a hand edit in between) keeps it in memory.
  if (size_or_zero(file) != before + bytes_) return;
  stored_ = Stored{file, before};
  text_.release();
  ends_.release();
  // The heap holds the freed lines; without this the process keeps them.
  ::malloc_trim(0);
}

void RunTranscript::replay(const std::shared_ptr<http::EventQueue>& queue, bool then_finish) const {
  if (!stored_) {
    std::string frames;
    std::size_t begin = 0;
    for (const std::size_t end : ends_) {
      frames.append("data: ").append(text_.data() + begin, end - begin).append("\n\n");
      begin = end + 1;
      if (frames.size() >= REPLAY_FRAME_BYTES) queue->push(std::exchange(frames, std::string()));
    }
    queue->push(std::move(frames));
    if (then_finish) queue->finish();
    return;
  }
  std::shared_ptr<const core::ReadOnlyFile> file;
  try {
    file = core::ReadOnlyFile::open(stored_->file);
  } catch (const std::exception& failure) {
    logger()->warn("Cannot replay a stage transcript: {}", failure.what());
  }
  if (!file || file->size() < stored_->offset + bytes_) {
    if (file) logger()->warn("Cannot replay a stage transcript: {} was cut short", stored_->file.string());
    if (then_finish) queue->finish();
    return;
  }
  auto replay = std::make_shared<HistoryReplay>(std::move(file), stored_->offset, bytes_, then_finish);
  replay->fill(*queue);
  if (queue->is_open()) queue->set_refill([replay](http::EventQueue& refilled) { replay->fill(refilled); });
}

}  // namespace orvik::operator_app
