#pragma once
// Running a coroutine to completion in a test.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <utility>

namespace orvik::testing {

// Runs the coroutine on a fresh loop; fails the test when it has not finished
// within `limit` (a child left blocked on a pipe would hang it forever).
template <class Awaitable>
void run_on_loop(Awaitable work, std::chrono::seconds limit = std::chrono::seconds(60)) {
  boost::asio::io_context loop{1};
  bool finished = false;
  std::exception_ptr failure;
  boost::asio::co_spawn(loop, std::move(work), [&](std::exception_ptr error) {
    finished = true;
    failure = error;
  });
  loop.run_for(limit);
  ASSERT_TRUE(finished) << "still running after " << limit.count() << " s";
  if (failure) std::rethrow_exception(failure);
}

}  // namespace orvik::testing
