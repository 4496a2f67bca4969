#include "agent/program_runner.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <filesystem>
#include <system_error>

#include "agent/child_process.h"

namespace orvik::agent {

namespace asio = boost::asio;

namespace {

// The time limit as people read it: "5 seconds", "300 ms".
std::string describe_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) {
    const auto seconds = limit.count() / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  }
  return std::to_string(limit.count()) + " ms";
}

asio::awaitable<void> collect(ChildProcess& child, core::ProgramOutcome& outcome) {
  try {
    while (auto line = co_await child.read_line()) {
      if (!outcome.standard_output.empty()) outcome.standard_output += '\n';
      outcome.standard_output += *line;
    }
  } catch (const LineTooLongError&) {
    // Output this long is no answer we read; wait_exit discards the rest.
  }
  outcome.exit_status = co_await child.wait_exit();
  outcome.standard_error = child.stderr_tail();
}

}  // namespace

core::ProgramOutcome run_program(const core::ProgramRun& run) {
  core::ProgramOutcome outcome;
  asio::io_context loop{1};
  ChildOptions options;
  options.argv = run.argv;
  std::error_code ignored;
  options.working_dir = std::filesystem::current_path(ignored);
  options.max_line_bytes = 1024 * 1024;
  options.own_process_group = true;

  std::optional<ChildProcess> child;
  try {
    child.emplace(loop.get_executor(), options);
  } catch (const std::exception& error) {
    outcome.failure = error.what();
    return outcome;
  }

  bool timed_out = false;
  asio::steady_timer deadline(loop, run.time_limit);
  deadline.async_wait([&](const boost::system::error_code& error) {
    if (error) return;
    timed_out = true;
    // Killing the whole group closes the pipes that a grandchild would
    // otherwise hold open, so the reads end and the child is reaped.
    child->kill_process_group();
  });
  std::exception_ptr fault;
  asio::co_spawn(loop, collect(*child, outcome), [&](std::exception_ptr error) {
    fault = error;
    deadline.cancel();
  });
  loop.run();

  // Whatever went wrong, nothing the program started outlives the call.
  if (fault) child->kill_process_group();
  if (timed_out) {
    outcome.failure = "timed out after " + describe_limit(run.time_limit);
  } else if (fault) {
    try {
      std::rethrow_exception(fault);
    } catch (const std::exception& error) {
      outcome.failure = error.what();
    }
  }
  return outcome;
}

}  // namespace orvik::agent
