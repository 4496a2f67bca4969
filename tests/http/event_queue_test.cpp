#include "http/event_queue.h"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/this_coro.hpp>

#include "http/router.h"
#include "support/coroutine_loop_for_tests.h"
#include "support/http_client_for_tests.h"
#include "support/running_http_server.h"

namespace {

using orvik::core::Json;
using orvik::http::EventQueue;
using orvik::http::Frame;
using orvik::http::make_frame;
using orvik::http::Request;
using orvik::http::Response;
using orvik::http::Router;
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

}  // namespace
