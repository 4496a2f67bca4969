#include "http/worker_pool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvik::http {

namespace asio = boost::asio;

struct WorkerPool::Threads {
  explicit Threads(std::size_t count) : pool(count) {}
  asio::thread_pool pool;
};

WorkerPool::WorkerPool(std::size_t threads) : threads_(std::make_unique<Threads>(threads)) {}

WorkerPool::~WorkerPool() { threads_->pool.join(); }

asio::awaitable<void> WorkerPool::run(std::function<void()> job) {
  // The completion goes back through the awaiting coroutine's executor, so the
  // caller continues on the loop thread.
  co_await asio::co_spawn(
      threads_->pool.get_executor(),
      [job = std::move(job)]() -> asio::awaitable<void> {
        job();
        co_return;
      },
      asio::use_awaitable);
}

}  // namespace orvik::http
