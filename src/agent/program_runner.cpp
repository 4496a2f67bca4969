/*
 * Runs a program under a time limit and reports its output, exit status and any failure in one
 * outcome. run_program sets up the child and hands collect to run_with_limit, which drives it;
 * both fill the same outcome.
 */
#include "agent/program_runner.h"

#include <filesystem>
#include <system_error>

#include "agent/child_process.h"
#include "agent/limited_run.h"

namespace orvik::agent {

namespace asio = boost::asio;

namespace {

// The time limit as people read it: "5 seconds", "300 ms".
std::string describe_limit(std::chrono::milliseconds limit) {
  // 1000 gives "1 second", 1500 gives "1500 ms".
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
  // Lines read before an overlong one are kept, and the exit status is still collected.
  outcome.exit_status = co_await child.wait_exit();
  outcome.standard_error = child.stderr_tail();
}

}  // namespace

core::ProgramOutcome run_program(const core::ProgramRun& run) {
  core::ProgramOutcome outcome;
  ChildOptions options;
  options.argv = run.argv;
  std::error_code ignored;
  // The error_code overload keeps an unreadable working folder from throwing.
  options.working_dir = std::filesystem::current_path(ignored);
  options.max_line_bytes = 1024 * 1024;
  options.own_process_group = true;

  const LimitedRunOutcome ran = run_with_limit(
      options, run.time_limit, [&outcome](ChildProcess& child) { return collect(child, outcome); });
  // A timeout takes precedence over any other failure; output already collected stays in the
  // outcome.
  if (ran.timed_out) {
    outcome.timed_out = true;
    outcome.failure = "timed out after " + describe_limit(run.time_limit);
  } else if (ran.failure) {
    outcome.failure = ran.failure;
  }
  return outcome;
}

}  // namespace orvik::agent
