#pragma once
// Running coroutines to completion in a test, and environment changes that
// are undone afterwards.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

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

class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnvironment() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace orvik::testing
