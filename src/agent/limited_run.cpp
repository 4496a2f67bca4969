#include "agent/limited_run.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace orvik::agent {

namespace asio = boost::asio;

LimitedRunOutcome run_with_limit(const ChildOptions& options, std::chrono::milliseconds limit,
                                 const ChildReader& read) {
  LimitedRunOutcome outcome;
  asio::io_context loop{1};
  std::optional<ChildProcess> child;
  try {
    child.emplace(loop.get_executor(), options);
  } catch (const std::exception& error) {
    outcome.failure = error.what();
    return outcome;
  }

  asio::steady_timer deadline(loop, limit);
  deadline.async_wait([&](const boost::system::error_code& error) {
    if (error) return;
    outcome.timed_out = true;
    child->kill_process_group();
  });
  std::exception_ptr fault;
  asio::co_spawn(loop, read(*child), [&](std::exception_ptr error) {
    fault = error;
    deadline.cancel();
  });
  loop.run();

  if (fault) child->kill_process_group();
  if (fault && !outcome.timed_out) {
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& error) {
      outcome.failure = error.what();
    }
  }
  return outcome;
}

}  // namespace orvik::agent
