/*
 * Fills a block from front to back and returns views that share its ownership, so replacing the
 * current block leaves earlier views valid.
 */
#include "http/frame_log.h"

#include <algorithm>
#include <cstring>

namespace orvik::http {

// Bytes before `used` never change again: queues point into them.
struct FrameLog::Block {
  explicit Block(std::size_t size) : data(new char[size]), capacity(size) {}
  std::unique_ptr<char[]> data;
  std::size_t capacity;
  std::size_t used = 0;
};

SharedBytes FrameLog::append(std::string_view frame) {
  // With 65,000 of 65,536 bytes used, a 600-byte frame opens a new block.
  if (!block_ || block_->capacity - block_->used < frame.size()) {
    block_ = std::make_shared<Block>(std::max(BLOCK_BYTES, frame.size()));
  }
  char* start = block_->data.get() + block_->used;
  if (!frame.empty()) std::memcpy(start, frame.data(), frame.size());
  block_->used += frame.size();
  return SharedBytes{block_, std::string_view(start, frame.size())};
}

}  // namespace orvik::http
