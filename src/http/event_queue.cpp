#include "http/event_queue.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "http/http_log.h"

namespace orvik::http {

namespace asio = boost::asio;

// Unbounded, so a push never waits; no frame is the end marker, since
// closing a channel would drop the frames still buffered in it.
struct EventQueue::Reader::Channel {
  asio::experimental::channel<void(boost::system::error_code, Frame)> frames;
};

std::string sse_frame(const core::Json& object) {
  return "data: " + core::dump_json_line(object) + "\n\n";
}

Frame sse_frame_of_line(std::string_view json_line) {
  std::string frame;
  frame.reserve(json_line.size() + 8);
  frame.append("data: ").append(json_line).append("\n\n");
  return make_frame(std::move(frame));
}

Frame make_frame(std::string bytes) { return std::make_shared<const std::string>(std::move(bytes)); }

EventQueue::EventQueue() = default;

EventQueue::~EventQueue() = default;

void EventQueue::push(Frame frame) {
  if (!is_open() || !frame || frame->empty()) return;
  if (queued_bytes_ + frame->size() > MAX_QUEUED_BYTES) return drop_slow_reader();
  queued_bytes_ += frame->size();
  deliver(std::move(frame));
}

void EventQueue::drop_slow_reader() {
  log_warning("event stream reader fell " + std::to_string(queued_bytes_) +
              " bytes behind; its stream is closed");
  client_gone_ = true;
  pending_.clear();
  pending_.shrink_to_fit();
  if (reader_ == nullptr) {
    // A reader that attaches later must still see the end.
    pending_.push_back(Frame());
    return;
  }
  // The frames in the channel go with the reader once its writer stops.
  reader_->channel_->frames.try_send(boost::system::error_code{}, Frame());
  if (auto stop = std::exchange(reader_->on_dropped_, nullptr)) stop();
}

void EventQueue::finish() {
  if (!is_open()) return;
  finished_ = true;
  deliver(Frame());
}

void EventQueue::deliver(Frame frame) {
  if (reader_ != nullptr) {
    reader_->channel_->frames.try_send(boost::system::error_code{}, std::move(frame));
  } else {
    pending_.push_back(std::move(frame));
  }
}

EventQueue::Reader::Reader(std::shared_ptr<EventQueue> queue, const asio::any_io_executor& executor)
    : queue_(std::move(queue)),
      channel_(std::make_unique<Channel>(Channel{{executor, SIZE_MAX}})) {
  for (auto& frame : queue_->pending_) channel_->frames.try_send(boost::system::error_code{}, std::move(frame));
  queue_->pending_.clear();
  queue_->reader_ = this;
}

EventQueue::Reader::~Reader() {
  if (queue_->reader_ == this) queue_->reader_ = nullptr;
}

asio::awaitable<bool> EventQueue::Reader::next_batch(std::string& frames) {
  frames.clear();
  if (ended_) co_return false;
  // Never cancelled: a cancelled receive would break the channel. The stream
  // ends through the end marker instead (finish() or client_gone()).
  Frame first = co_await channel_->frames.async_receive(
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  ended_ = !first;
  if (first) frames = *first;
  while (!ended_ && channel_->frames.try_receive([&](boost::system::error_code, Frame frame) {
    ended_ = !frame;
    if (frame) frames += *frame;
  })) {
  }
  queue_->queued_bytes_ -= std::min(queue_->queued_bytes_, frames.size());
  if (queue_->refill_ && queue_->is_open()) {
    // A copy: the producer may end the queue, and with it its own refill.
    const auto refill = queue_->refill_;
    refill(*queue_);
  }
  if (queue_->client_gone_) {
    frames.clear();
    ended_ = true;
  }
  co_return !ended_;
}

void EventQueue::Reader::client_gone() {
  if (queue_->client_gone_) return;
  queue_->client_gone_ = true;
  channel_->frames.try_send(boost::system::error_code{}, Frame());
}

}  // namespace orvik::http
