#pragma once
// Runs the `git` program in one repository to its end under a time limit,
// keeping its standard output as bytes (file texts pass through it). The
// arguments are an argument vector, never a shell line; git is found on PATH.
// Credentials stay git's own: prompts on a terminal are turned off, so a
// remote that needs a password the credential helper or SSH agent cannot
// give fails instead of waiting. Blocks; callers on the loop use a worker.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvik::agent {

struct GitRun {
  std::filesystem::path repository;      // git runs as `git -C <repository> ...`
  std::vector<std::string> arguments;    // after the `-C` pair
  std::vector<std::string> environment;  // "NAME=value" additions (GIT_INDEX_FILE, authors)
  std::chrono::milliseconds time_limit{std::chrono::seconds(30)};
};

struct GitOutcome {
  // Set when git gave no exit status: not installed, not startable, or out
  // of time (then killed with everything it started).
  std::optional<std::string> failure;
  bool timed_out = false;
  int exit_status = 0;
  std::string output;  // standard output, byte for byte
  std::string error;   // the tail of standard error

  bool succeeded() const { return !failure && exit_status == 0; }
  // The failure, or standard error's text, for a log line or an answer.
  std::string explanation() const;
};

GitOutcome run_git(const GitRun& run);

// Whether a git program is on PATH.
bool git_available();

}  // namespace orvik::agent
