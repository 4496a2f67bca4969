#include "http/event_queue.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

#include "http/http_log.h"

namespace orvik::http {

namespace asio = boost::asio;

// Rung when there is something for a waiting reader: frames, the end, or
// the client gone. One ring is enough, so it holds at most one.
struct EventQueue::Reader::Doorbell {
  // Built in place: Boost 1.81 cannot move a channel of this signature.
  explicit Doorbell(const asio::any_io_executor& executor) : bell(executor, 1) {}
  asio::experimental::channel<void(boost::system::error_code)> bell;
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

std::size_t FrameBatch::size() const {
  std::size_t total = 0;
  for (const auto& span : spans_) total += span.bytes.size();
  return total;
}

std::vector<asio::const_buffer> FrameBatch::buffers() const {
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(spans_.size());
  for (const auto& span : spans_) buffers.emplace_back(span.bytes.data(), span.bytes.size());
  return buffers;
}

std::string FrameBatch::text() const {
  std::string joined;
  joined.reserve(size());
  for (const auto& span : spans_) joined.append(span.bytes);
  return joined;
}

EventQueue::EventQueue() = default;

EventQueue::~EventQueue() = default;

void EventQueue::push(Frame frame) {
  if (!is_open() || !frame || frame->empty()) return;
  const std::string_view bytes(*frame);
  append(SharedBytes{std::move(frame), bytes});
}

void EventQueue::push(const SharedBytes& frames) {
  if (!is_open() || !frames.owner || frames.bytes.empty()) return;
  append(frames);
}

void EventQueue::append(const SharedBytes& frames) {
  const std::size_t size = frames.bytes.size();
  if (queued_bytes_ + size > MAX_QUEUED_BYTES) return drop_slow_reader();
  queued_bytes_ += size;
  if (!pending_.empty()) {
    SharedBytes& last = pending_.back();
    const bool continues_last = last.owner.get() == frames.owner.get() &&
                                last.bytes.data() + last.bytes.size() == frames.bytes.data();
    if (continues_last) {
      last.bytes = std::string_view(last.bytes.data(), last.bytes.size() + size);
      return;
    }
  }
  pending_.push_back(frames);
  wake_reader();
}

void EventQueue::wake_reader() {
  if (reader_ == nullptr || !reader_->waiting_) return;
  reader_->waiting_ = false;
  reader_->ring();
}

void EventQueue::drop_slow_reader() {
  log_warning("event stream reader fell " + std::to_string(queued_bytes_) +
              " bytes behind; its stream is closed");
  client_gone_ = true;
  queued_bytes_ = 0;
  pending_.clear();
  pending_.shrink_to_fit();
  if (reader_ == nullptr) return;  // a reader that attaches later finds the queue ended
  wake_reader();
  if (auto stop = std::exchange(reader_->on_dropped_, nullptr)) stop();
}

void EventQueue::finish() {
  if (!is_open()) return;
  finished_ = true;
  wake_reader();
}

EventQueue::Reader::Reader(std::shared_ptr<EventQueue> queue, const asio::any_io_executor& executor)
    : queue_(std::move(queue)), doorbell_(std::make_unique<Doorbell>(executor)) {
  queue_->reader_ = this;
}

EventQueue::Reader::~Reader() {
  if (queue_->reader_ == this) queue_->reader_ = nullptr;
}

void EventQueue::Reader::ring() {
  doorbell_->bell.try_send(boost::system::error_code{});
}

asio::awaitable<bool> EventQueue::Reader::next_batch(FrameBatch& batch) {
  batch.spans_.clear();
  if (ended_) co_return false;
  EventQueue& queue = *queue_;
  while (queue.pending_.empty() && queue.is_open()) {
    waiting_ = true;
    // Never cancelled: a cancelled receive would break the channel. The wait
    // ends through a ring instead (a frame, finish() or client_gone()).
    co_await doorbell_->bell.async_receive(
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  }
  waiting_ = false;
  // The vectors trade places, so neither allocates once both have grown.
  batch.spans_.swap(queue.pending_);
  queue.queued_bytes_ -= std::min(queue.queued_bytes_, batch.size());
  if (queue.refill_ && queue.is_open()) {
    // A copy: the producer may end the queue, and with it its own refill.
    const auto refill = queue.refill_;
    refill(queue);
  }
  if (queue.client_gone_) {
    batch.spans_.clear();
    ended_ = true;
    co_return false;
  }
  ended_ = queue.finished_ && queue.pending_.empty();
  co_return !ended_;
}

asio::awaitable<bool> EventQueue::Reader::next_batch(std::string& frames) {
  FrameBatch batch;
  const bool more = co_await next_batch(batch);
  frames = batch.text();
  co_return more;
}

void EventQueue::Reader::client_gone() {
  if (queue_->client_gone_) return;
  queue_->client_gone_ = true;
  queue_->pending_.clear();
  queue_->queued_bytes_ = 0;
  queue_->wake_reader();
}

}  // namespace orvik::http
