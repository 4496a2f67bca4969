#include "http/worker_pool.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace orvik::http {

namespace asio = boost::asio;

struct WorkerPool::Threads {
  explicit Threads(std::size_t count) : pool(count) {}
  asio::thread_pool pool;
};

WorkerPool::WorkerPool(std::size_t threads) : threads_(std::make_unique<Threads>(threads)) {}

WorkerPool::~WorkerPool() { threads_->pool.join(); }

asio::awaitable<void> WorkerPool::run(std::function<void()> job) {
  // A plain handler posted to the pool rather than a coroutine lambda spawned
  // there: g++ 12 destroyed such a lambda's by-value capture twice (a job too
  // large for std::function's inline buffer was a double free). The
  // completion is the awaiting coroutine's, so the caller continues on its own
  // loop thread, with the job's exception if it threw.
  auto initiate = [this](auto handler, std::function<void()> work) {
    auto home = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(threads_->pool, [handler = std::move(handler), work = std::move(work),
                                home = std::move(home)]() mutable {
      std::exception_ptr failure;
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
      // What the job holds is released here, before the caller resumes.
      work = nullptr;
      auto executor = home.get_executor();
      home.reset();
      asio::post(executor, [handler = std::move(handler), failure]() mutable {
        std::move(handler)(failure);
      });
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
      std::move(initiate), asio::use_awaitable, std::move(job));
}

}  // namespace orvik::http
