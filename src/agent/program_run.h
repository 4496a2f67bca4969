#pragma once
// One outside program run to its end on the calling thread, for callers that
// wait for a short-lived tool (a desktop launcher, a converter) on a worker
// thread rather than on a loop: started directly (no shell), standard input
// from the null device, the environment and working folder inherited, both
// outputs kept as text.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvik::agent {

// Each output is kept up to its last PROGRAM_OUTPUT_KEEP_BYTES bytes: what a
// caller reports is the end of it.
inline constexpr std::size_t PROGRAM_OUTPUT_KEEP_BYTES = 64 * 1024;

struct ProgramOutcome {
  // The exit status, or the negative signal number for a child ended by a signal.
  int exit_status = 0;
  std::string standard_output;
  std::string standard_error;
  bool timed_out = false;
};

// Runs `argv` (argv[0] the executable's path) and waits for it. With a time
// limit the program leads a process group of its own, and when the limit is
// reached the whole group is killed (so an interpreter it started does not
// outlive it) and the outcome says timed_out. Throws std::system_error when
// the program cannot be started.
ProgramOutcome run_program(const std::vector<std::string>& argv,
                           std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

}  // namespace orvik::agent
