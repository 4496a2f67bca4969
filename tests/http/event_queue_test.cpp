#include "http/event_queue.h"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/frame_log.h"
#include "http/router.h"
#include "support/coroutine_loop_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/running_http_server.h"

namespace {

using orvik::core::Json;
using orvik::http::EventQueue;
using orvik::http::Frame;
using orvik::http::FrameBatch;
using orvik::http::FrameLog;
using orvik::http::make_frame;
using orvik::http::Request;
using orvik::http::Response;
using orvik::http::Router;
using orvik::http::SharedBytes;
using orvik::testing::HttpConnection;
using orvik::testing::RunningServer;
using namespace std::chrono_literals;

// The owner's side: open queues, dropped when their stream ends.
struct Subscribers {
  std::vector<std::shared_ptr<EventQueue>> queues;
  std::promise<void> stream_ended;
};

class EventStreamTest : public ::testing::Test {
 protected:
  EventStreamTest() : running_(routes()) {}

  Router routes() {
    Router router;
    router.get("/events", [this](Request&) -> boost::asio::awaitable<Response> {
      auto queue = std::make_shared<EventQueue>();
      subscribers_.queues.push_back(queue);
      co_return Response::event_stream(queue, [this, queue] {
        std::erase(subscribers_.queues, queue);
        subscribers_.stream_ended.set_value();
      });
    });
    router.get("/replay", [](Request&) -> boost::asio::awaitable<Response> {
      auto queue = std::make_shared<EventQueue>();
      queue->push_event(Json{{"n", 1}});
      queue->push_event(Json{{"n", 2}});
      queue->finish();
      co_return Response::event_stream(queue);
    });
    return router;
  }

  // Runs on the loop, where queues live.
  void with_queue(const std::function<void(EventQueue&)>& use) {
    running_.on_loop([&] { use(*subscribers_.queues.at(0)); });
  }

  std::size_t open_queues() {
    std::size_t count = 0;
    running_.on_loop([&] { count = subscribers_.queues.size(); });
    return count;
  }

  Subscribers subscribers_;
  RunningServer running_;
};

TEST_F(EventStreamTest, WritesOneJsonLineFramePerEventWithAsciiEscapes) {
  HttpConnection client(running_.port());
  client.send_request("GET", "/events");
  const auto head = client.read_reply_head();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(head.header("Connection"), "close");
  EXPECT_FALSE(head.header("Content-Length").has_value());

  with_queue([](EventQueue& queue) { queue.push_event(Json{{"text", "\xc3\xa9"}, {"n", 1}}); });
  EXPECT_EQ(client.read_until("\n\n"), "data: {\"text\": \"\\u00e9\", \"n\": 1}\n\n");
}

TEST_F(EventStreamTest, DeliversEveryFrameInOrderThenClosesAtTheEndMarker) {
  HttpConnection client(running_.port());
  client.send_request("GET", "/events");
  client.read_reply_head();

  std::string expected;
  with_queue([&](EventQueue& queue) {
    for (int n = 0; n < 1000; ++n) {
      queue.push_event(Json{{"n", n}});
      expected += "data: {\"n\": " + std::to_string(n) + "}\n\n";
    }
    queue.finish();
    queue.push_event(Json{{"n", "after the end"}});
  });
  EXPECT_EQ(client.read_to_close(), expected);
  EXPECT_EQ(subscribers_.stream_ended.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_EQ(open_queues(), 0u);
}

TEST_F(EventStreamTest, FramesQueuedBeforeTheStreamStartsAreSentFirst) {
  HttpConnection client(running_.port());
  client.send_request("GET", "/replay");
  client.read_reply_head();
  EXPECT_EQ(client.read_to_close(), "data: {\"n\": 1}\n\ndata: {\"n\": 2}\n\n");
}

TEST_F(EventStreamTest, AClientLeavingAnIdleStreamEndsItPromptly) {
  auto ended = subscribers_.stream_ended.get_future();
  {
    HttpConnection client(running_.port());
    client.send_request("GET", "/events");
    client.read_reply_head();
    ASSERT_EQ(open_queues(), 1u);
  }
  ASSERT_EQ(ended.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(open_queues(), 0u);

  // The server goes on streaming to others.
  HttpConnection next(running_.port());
  next.send_request("GET", "/replay");
  next.read_reply_head();
  EXPECT_EQ(next.read_to_close(), "data: {\"n\": 1}\n\ndata: {\"n\": 2}\n\n");
}

// A client that stops reading must not make the server keep everything the
// run still says: past the bound its stream is closed and forgotten.
TEST_F(EventStreamTest, AReaderThatFallsTooFarBehindIsDropped) {
  auto ended = subscribers_.stream_ended.get_future();
  HttpConnection client(running_.port());
  client.send_request("GET", "/events");
  client.read_reply_head();
  ASSERT_EQ(open_queues(), 1u);

  const std::string text(1000, 'x');
  std::shared_ptr<EventQueue> queue;
  running_.on_loop([&] {
    queue = subscribers_.queues.at(0);
    for (std::size_t sent = 0; sent <= 2 * EventQueue::MAX_QUEUED_BYTES; sent += text.size()) {
      queue->push_event(Json{{"text", text}});
    }
  });
  ASSERT_EQ(ended.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(open_queues(), 0u);
  bool open = true;
  running_.on_loop([&] { open = queue->is_open(); });
  EXPECT_FALSE(open);
  // What reached the socket before the drop is whole frames or a cut tail;
  // either way the connection ends instead of hanging.
  const std::string received = client.read_to_close(20s);
  EXPECT_LT(received.size(), 2 * EventQueue::MAX_QUEUED_BYTES);
}

// Every byte a stream's writer would send, to the end marker.
std::string drain(const std::shared_ptr<EventQueue>& queue) {
  std::string sent;
  orvik::testing::run_on_loop([&]() -> boost::asio::awaitable<void> {
    EventQueue::Reader reader(queue, co_await boost::asio::this_coro::executor);
    std::string batch;
    for (bool more = true; more;) {
      more = co_await reader.next_batch(batch);
      sent += batch;
    }
  }());
  return sent;
}

// One frame pushed to many queues reaches each whole and in order; a missing
// or empty frame carries nothing and never ends a stream early.
TEST(SharedFrames, ReachEveryQueueWholeAndNothingEndsAStreamButTheEndMarker) {
  const Frame first = make_frame("data: {\"n\": 1}\n\n");
  const Frame second = orvik::http::sse_frame_of_line(R"({"text": "\u00e9"})");
  std::vector<std::shared_ptr<EventQueue>> queues{std::make_shared<EventQueue>(), std::make_shared<EventQueue>()};
  for (const auto& queue : queues) {
    queue->push(first);
    queue->push(Frame());
    queue->push(make_frame(""));
    queue->push(std::string());
    queue->push(second);
    EXPECT_EQ(queue->queued_bytes(), first->size() + second->size());
    queue->finish();
    queue->push(first);  // after the end: dropped
  }
  for (const auto& queue : queues) EXPECT_EQ(drain(queue), "data: {\"n\": 1}\n\ndata: {\"text\": \"\\u00e9\"}\n\n");
}

// Sharing a frame does not share the bound: each queue counts it in full, so
// the queue that falls behind is dropped and the others go on.
TEST(SharedFrames, EachQueueCountsASharedFrameAgainstItsOwnBound) {
  const std::size_t size = 1024 * 1024;
  const Frame big = make_frame("data: " + std::string(size - 8, 'x') + "\n\n");
  auto behind = std::make_shared<EventQueue>();
  auto keeping_up = std::make_shared<EventQueue>();
  for (std::size_t pushed = 0; pushed * size <= EventQueue::MAX_QUEUED_BYTES; ++pushed) behind->push(big);
  keeping_up->push(big);
  EXPECT_FALSE(behind->is_open());
  ASSERT_TRUE(keeping_up->is_open());
  keeping_up->finish();
  EXPECT_EQ(drain(keeping_up), *big);
  EXPECT_EQ(drain(behind), "");
}

struct Taken {
  std::size_t spans;
  std::string text;
};

// Every batch a reader takes, to the end marker. `feed` runs on the loop
// once the reader waits, as a producer's burst would.
std::vector<Taken> take_batches(const std::shared_ptr<EventQueue>& queue,
                                std::function<void()> feed = {}) {
  std::vector<Taken> taken;
  orvik::testing::run_on_loop([&]() -> boost::asio::awaitable<void> {
    const auto executor = co_await boost::asio::this_coro::executor;
    EventQueue::Reader reader(queue, executor);
    if (feed) boost::asio::post(executor, feed);
    FrameBatch batch;
    for (bool more = true; more;) {
      more = co_await reader.next_batch(batch);
      if (!batch.empty()) taken.push_back({batch.span_count(), batch.text()});
    }
  }());
  return taken;
}

std::string numbered_frame(int n) {
  return "data: {\"n\": " + std::to_string(n) + "}\n\n";
}

// A burst written while the reader waits goes out as one batch: the frames
// that lie back to back in the log as one span, a frame of its own between
// them as another, every byte in the order pushed.
TEST(SharedSpans, ABurstIsOneBatchAndBackToBackFramesAreOneSpan) {
  auto queue = std::make_shared<EventQueue>();
  FrameLog log;
  std::string expected;
  const auto taken = take_batches(queue, [&] {
    for (int n = 0; n < 1000; ++n) {
      if (n == 500) {
        queue->push(make_frame("event: aside\ndata: {}\n\n"));
        expected += "event: aside\ndata: {}\n\n";
      }
      queue->push(log.append(numbered_frame(n)));
      expected += numbered_frame(n);
    }
    queue->finish();
  });
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].spans, 3u);
  EXPECT_EQ(taken[0].text, expected);
}

// Frames that do not fit the log's block start a new one; a frame larger
// than a block gets its own. Nothing is cut or reordered at those seams.
TEST(SharedSpans, FramesAcrossBlocksAndLargerThanABlockArriveWhole) {
  auto queue = std::make_shared<EventQueue>();
  FrameLog log;
  std::string expected;
  const std::string frame = "data: \"" + std::string(990, 'x') + "\"\n\n";
  const std::string big = "data: \"" + std::string(FrameLog::BLOCK_BYTES + 100, 'y') + "\"\n\n";
  const int count = 200;
  for (int n = 0; n < count; ++n) {
    queue->push(log.append(frame));
    expected += frame;
  }
  for (const auto& last : {big, numbered_frame(1)}) {
    queue->push(log.append(last));
    expected += last;
  }
  queue->finish();
  const std::size_t per_block = FrameLog::BLOCK_BYTES / frame.size();
  const auto taken = take_batches(queue);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].spans, (count + per_block - 1) / per_block + 2);
  EXPECT_EQ(taken[0].text, expected);
}

// Queues share the log's blocks: a block is freed once the log has moved on
// and every queue has written what it held of it, and not before.
TEST(SharedSpans, ABlockLivesUntilTheLastQueueHoldingItHasTakenItsBytes) {
  FrameLog log;
  auto early = std::make_shared<EventQueue>();
  auto late = std::make_shared<EventQueue>();
  std::weak_ptr<const void> block;
  {
    const SharedBytes first = log.append(numbered_frame(1));
    block = first.owner;
    early->push(first);
    late->push(first);
  }
  late->push(log.append(numbered_frame(2)));
  log.release();
  early->finish();
  late->finish();
  EXPECT_EQ(take_batches(early).at(0).text, numbered_frame(1));
  EXPECT_FALSE(block.expired());
  EXPECT_EQ(take_batches(late).at(0).text, numbered_frame(1) + numbered_frame(2));
  EXPECT_TRUE(block.expired());
}

// A queue that is not read is dropped at its bound and lets go of the
// shared blocks at once; a queue that keeps up gets every frame.
TEST(SharedSpans, AQueueThatFallsBehindIsDroppedWithoutHoldingTheOthersBack) {
  FrameLog log;
  auto behind = std::make_shared<EventQueue>();
  auto keeping_up = std::make_shared<EventQueue>();
  const std::string frame = "data: \"" + std::string(16000, 'z') + "\"\n\n";
  std::weak_ptr<const void> first_block;
  std::size_t sent = 0;
  std::string received;
  orvik::testing::run_on_loop([&]() -> boost::asio::awaitable<void> {
    EventQueue::Reader reader(keeping_up, co_await boost::asio::this_coro::executor);
    std::string batch;
    for (; sent <= 2 * EventQueue::MAX_QUEUED_BYTES; sent += frame.size()) {
      const SharedBytes shared = log.append(frame);
      if (sent == 0) first_block = shared.owner;
      behind->push(shared);
      keeping_up->push(shared);
      co_await reader.next_batch(batch);
      received += batch;
    }
    keeping_up->finish();
    co_await reader.next_batch(batch);
    received += batch;
  }());
  log.release();
  EXPECT_FALSE(behind->is_open());
  EXPECT_EQ(behind->queued_bytes(), 0u);
  EXPECT_TRUE(first_block.expired());
  EXPECT_EQ(received.size(), sent);
  EXPECT_EQ(take_batches(behind).size(), 0u);
}

}  // namespace
