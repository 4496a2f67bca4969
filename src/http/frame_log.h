#pragma once
// Frames written once, back to back, into blocks that every stream's queue
// shares: a frame costs one copy whatever the number of streams, and the
// frames a queue takes in a row lie in one span, written with one write.
// A block stays alive while a queue still holds bytes of it. Use it on the
// loop thread only.
#include <cstddef>
#include <memory>
#include <string_view>

#include "http/event_queue.h"

namespace orvik::http {

class FrameLog {
 public:
  static constexpr std::size_t BLOCK_BYTES = 64 * 1024;

  // Copies the frame to the end of the current block, or to a fresh block
  // when it does not fit (a frame larger than a block gets one of its own).
  SharedBytes append(std::string_view frame);
  // Lets go of the current block; the queues keep what they hold.
  void release() { block_.reset(); }

 private:
  struct Block;
  std::shared_ptr<Block> block_;
};

}  // namespace orvik::http
