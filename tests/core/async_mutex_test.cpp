/*
 * Drives coroutines that share one AsyncMutex on a single-threaded io_context, checking mutual
 * exclusion, turn-taking and release. Spawned coroutines make no progress until the test runs or
 * polls the context, so everything after that call sees a settled state. Ownership lives in the
 * AsyncLock object: its destruction or an explicit unlock frees the mutex.
 */
#include "core/async_mutex.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using orvik::core::AsyncLock;
using orvik::core::AsyncMutex;

// Lets every other ready coroutine run once.
asio::awaitable<void> yield_to_others() {
  // Posting puts the rest of this coroutine behind the handlers already queued on the executor.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(AsyncMutex, ExcludesOtherCoroutinesWhileHeldAcrossWaits) {
  asio::io_context context;
  AsyncMutex mutex;
  std::vector<std::string> trace;
  // The closure and what it captures by reference must outlive both coroutines, while name is
  // copied into each coroutine's frame.
  auto worker = [&](std::string name) -> asio::awaitable<void> {
    for (int round = 0; round < 3; ++round) {
      auto lock = co_await mutex.lock();
      trace.push_back(name + " in");
      for (int i = 0; i < 3; ++i) co_await yield_to_others();
      trace.push_back(name + " out");
    }
  };
  asio::co_spawn(context, worker("a"), asio::detached);
  asio::co_spawn(context, worker("b"), asio::detached);
  context.run();

  // Two workers, three rounds and two entries a round make 12.
  ASSERT_EQ(trace.size(), 12u);
  for (std::size_t i = 0; i < trace.size(); i += 2) {
    SCOPED_TRACE(i);
    const std::string holder = trace[i].substr(0, 1);
    EXPECT_EQ(trace[i], holder + " in");
    EXPECT_EQ(trace[i + 1], holder + " out");
  }
  // Waiters are served in arrival order, so the two take turns.
  EXPECT_EQ(trace[0], "a in");
  EXPECT_EQ(trace[2], "b in");
  EXPECT_EQ(trace[4], "a in");
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, ReleasesWhenTheLockIsDestroyedEvenByAnException) {
  asio::io_context context;
  AsyncMutex mutex;
  auto failing = [&]() -> asio::awaitable<void> {
    auto lock = co_await mutex.lock();
    // With detached the exception is dropped, so run() returns normally.
    throw std::runtime_error("handler failed");
  };
  asio::co_spawn(context, failing(), asio::detached);
  context.run();
  EXPECT_FALSE(mutex.is_locked());

  AsyncLock held = mutex.try_lock();
  EXPECT_TRUE(held.owns_lock());
  EXPECT_FALSE(mutex.try_lock().owns_lock());
  held.unlock();
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, AWaiterTornDownWithItsLoopLeavesTheQueue) {
  AsyncMutex mutex;  // outlives the loop, as application state does
  AsyncLock held = mutex.try_lock();
  bool acquired = false;
  {
    asio::io_context context;
    asio::co_spawn(context, [&]() -> asio::awaitable<void> {
      auto lock = co_await mutex.lock();
      acquired = true;
    }, asio::detached);
    // Runs the coroutine up to its wait on the held mutex, then returns without blocking.
    context.poll();
  }
  held.unlock();
  EXPECT_FALSE(acquired);
  EXPECT_FALSE(mutex.is_locked());
}

}  // namespace
