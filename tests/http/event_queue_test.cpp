#include "http/event_queue.h"

#include <gtest/gtest.h>

#include <future>

#include "http/router.h"
#include "support/http_client_for_tests.h"
#include "support/running_http_server.h"

namespace {

using orvik::core::Json;
using orvik::http::EventQueue;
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

}  // namespace
