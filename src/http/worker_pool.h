#pragma once
// Threads for blocking jobs that must not stall the loop (setup checks, a
// configuration write). A coroutine awaits a job; it resumes on its own loop
// thread afterwards, with the job's result or its exception.
//   auto status = co_await run_blocking(pool, [&] { return run_setup_checks(config); });
// g++ 12 destroys some temporaries of a co_await expression twice: a lambda
// that captures by value, or an aggregate built in braces, written inside the
// co_await's argument list is a double free. Capture by reference there, or
// name the job first and move it in.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace orvik::http {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  // Waits for running jobs to finish.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  boost::asio::awaitable<void> run(std::function<void()> job);

 private:
  struct Threads;
  std::unique_ptr<Threads> threads_;
};

template <class Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> run_blocking(WorkerPool& pool, Job job) {
  using Result = std::invoke_result_t<Job&>;
  if constexpr (std::is_void_v<Result>) {
    co_await pool.run([&job] { job(); });
  } else {
    std::optional<Result> result;
    co_await pool.run([&job, &result] { result.emplace(job()); });
    co_return std::move(*result);
  }
}

}  // namespace orvik::http
