#pragma once
// One subscriber's queue of Server-Sent-Events frames. The owner (a run, the
// permission relay) pushes frames; the server writes them to the client until
// the end marker or until the client goes away, then calls the response's
// on_stream_end so that the owner forgets the queue.
//
// A queue holds references to frame bytes, never copies: a frame pushed to
// many queues is one buffer, and frames that lie back to back in one shared
// buffer are queued as one span and written with one gathered write.
//
// A queue holds no I/O object: the waiting machinery lives with the stream
// writer, so a queue may outlive the server's loop (an application's state is
// often destroyed after its server). Use it on the loop thread only.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"

namespace orvik::http {

// One frame's bytes, shared by every queue that sends it: a run with many
// streams builds each frame once.
using Frame = std::shared_ptr<const std::string>;

// Bytes of whole frames inside a buffer that `owner` keeps alive; they never
// change while anyone holds them.
struct SharedBytes {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
};

// "data: " + one line of JSON (", " and ": " separators, non-ASCII as \uXXXX) + "\n\n".
std::string sse_frame(const core::Json& object);
// The frame of a JSON text that is already one line.
Frame sse_frame_of_line(std::string_view json_line);
Frame make_frame(std::string bytes);

// What a writer takes at once: the queued spans, in order, for one gathered
// write. Holds the bytes alive until the next batch.
class FrameBatch {
 public:
  bool empty() const { return spans_.empty(); }
  std::size_t span_count() const { return spans_.size(); }
  std::size_t size() const;
  std::vector<boost::asio::const_buffer> buffers() const;
  // The bytes joined, for a caller that wants them as one text.
  std::string text() const;

 private:
  friend class EventQueue;
  std::vector<SharedBytes> spans_;
};

class EventQueue {
 public:
  // Frame bytes queued and not yet taken by the writer. A reader that falls
  // further behind (a client that stopped reading) is dropped, so one slow
  // client never holds a run's whole output in memory; it can come back and
  // replay the transcript.
  static constexpr std::size_t MAX_QUEUED_BYTES = 8 * 1024 * 1024;

  EventQueue();
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Queues raw frame bytes; ignored once the queue has ended. An empty frame
  // is ignored too: it would carry nothing. A shared frame counts in full
  // against each queue's bound.
  void push(Frame frame);
  void push(std::string frame) { push(make_frame(std::move(frame))); }
  void push_event(const core::Json& object) { push(sse_frame(object)); }
  // Whole frames in a shared buffer. Bytes that continue the span queued
  // last, in the same buffer, lengthen that span instead of adding one.
  void push(const SharedBytes& frames);
  // The end marker: the stream closes after the frames queued before it.
  void finish();
  // False after finish() or once the client has gone away.
  bool is_open() const { return !finished_ && !client_gone_; }
  std::size_t queued_bytes() const { return queued_bytes_; }
  // For a producer that queues a long replay in parts: `refill` runs on the
  // loop each time the writer has taken frames, while the queue is open.
  void set_refill(std::function<void(EventQueue&)> refill) { refill_ = std::move(refill); }

  // The stream writer's side. One reader at a time; it lives in the writing
  // coroutine and owns what wakes it.
  class Reader {
   public:
    Reader(std::shared_ptr<EventQueue> queue, const boost::asio::any_io_executor& executor);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Waits for at least one frame, then takes every queued frame at once
    // (one write for many events). Returns false when nothing more will come;
    // the batch may still hold the last frames then.
    boost::asio::awaitable<bool> next_batch(FrameBatch& batch);
    // The same, with the batch's bytes joined into `frames`.
    boost::asio::awaitable<bool> next_batch(std::string& frames);
    // The client closed its side: the queue ends and a waiting next_batch returns.
    void client_gone();
    // Called once if the queue drops this reader for falling behind; the
    // writer stops a write the client does not take (shuts the socket).
    void on_dropped(std::function<void()> stop) { on_dropped_ = std::move(stop); }

    struct Doorbell;

   private:
    friend class EventQueue;
    void ring();

    std::shared_ptr<EventQueue> queue_;
    std::unique_ptr<Doorbell> doorbell_;
    std::function<void()> on_dropped_;
    bool waiting_ = false;
    bool ended_ = false;
  };

 private:
  void append(const SharedBytes& frames);
  void wake_reader();
  void drop_slow_reader();

  std::vector<SharedBytes> pending_;  // not yet taken by the reader, in order
  std::function<void(EventQueue&)> refill_;
  Reader* reader_ = nullptr;
  std::size_t queued_bytes_ = 0;
  bool finished_ = false;
  bool client_gone_ = false;
};

}  // namespace orvik::http
