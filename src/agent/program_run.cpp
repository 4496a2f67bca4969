#include "agent/program_run.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <exception>
#include <filesystem>

#include "agent/child_process.h"

namespace orvik::agent {

namespace asio = boost::asio;

namespace {

void keep_tail(std::string& kept, const std::string& line) {
  kept += line;
  kept += '\n';
  // Trimming only past twice the window keeps the copying linear.
  if (kept.size() > 2 * PROGRAM_OUTPUT_KEEP_BYTES) {
    kept.erase(0, kept.size() - PROGRAM_OUTPUT_KEEP_BYTES);
  }
}

asio::awaitable<void> collect(ChildProcess& child, ProgramOutcome& outcome, bool& ended) {
  try {
    while (const auto line = co_await child.read_line()) keep_tail(outcome.standard_output, *line);
  } catch (const LineTooLongError&) {
    // What is left of the output is dropped by wait_exit; the status still counts.
  }
  outcome.exit_status = co_await child.wait_exit();
  ended = true;
  if (outcome.standard_output.size() > PROGRAM_OUTPUT_KEEP_BYTES) {
    outcome.standard_output.erase(0, outcome.standard_output.size() - PROGRAM_OUTPUT_KEEP_BYTES);
  }
  outcome.standard_error = child.stderr_tail();
}

}  // namespace

ProgramOutcome run_program(const std::vector<std::string>& argv,
                           std::optional<std::chrono::milliseconds> time_limit) {
  // A loop of its own: the caller's thread waits here, no other loop is held up.
  asio::io_context loop(1);
  ChildOptions options;
  options.argv = argv;
  options.working_dir = std::filesystem::current_path();
  options.stderr_keep_bytes = PROGRAM_OUTPUT_KEEP_BYTES;
  options.process_group = time_limit ? ProcessGroup::Own : ProcessGroup::Inherited;
  ChildProcess child(loop.get_executor(), options);

  ProgramOutcome outcome;
  bool ended = false;
  asio::steady_timer deadline(loop);
  if (time_limit) {
    deadline.expires_after(*time_limit);
    deadline.async_wait([&](const boost::system::error_code& error) {
      // Cancelled, or the program ended just before the limit.
      if (error || ended) return;
      outcome.timed_out = true;
      child.kill();
    });
  }
  std::exception_ptr failure;
  asio::co_spawn(loop, collect(child, outcome, ended), [&](std::exception_ptr error) {
    failure = error;
    deadline.cancel();
  });
  loop.run();
  if (failure) std::rethrow_exception(failure);
  return outcome;
}

}  // namespace orvik::agent
