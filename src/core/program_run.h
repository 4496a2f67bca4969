#pragma once
// A short outside program run to its end under a time limit, as plain
// values. The agent layer runs it (the one place that starts children); the
// setup checks, which sit beside that layer rather than above it, are handed
// such a runner as a function.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvik::core {

struct ProgramRun {
  std::vector<std::string> argv;  // argv[0]: the executable's path; no search path
  std::chrono::milliseconds time_limit{5000};
};

struct ProgramOutcome {
  // Set when the program gave no exit status: it could not be started, or it
  // ran out of time and was killed with everything it had started.
  std::optional<std::string> failure;
  int exit_status = 0;  // the negative signal number when a signal ended it
  std::string standard_output;  // its lines joined by "\n", without a final one
  std::string standard_error;   // as written (its tail when long)
};

using ProgramRunner = std::function<ProgramOutcome(const ProgramRun&)>;

}  // namespace orvik::core
