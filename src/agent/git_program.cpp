#include "agent/git_program.h"

#include <regex>

#include "agent/child_process.h"
#include "agent/limited_run.h"

namespace orvik::agent {

namespace asio = boost::asio;

namespace {

// Outside input must never turn into an option: a repository path is made
// absolute, so it cannot begin with "-".
std::filesystem::path safe_repository(const std::filesystem::path& repository) {
  std::error_code ignored;
  const auto absolute = std::filesystem::absolute(repository, ignored);
  return absolute.empty() ? repository : absolute;
}

asio::awaitable<void> collect(ChildProcess& child, GitOutcome& outcome) {
  while (auto piece = co_await child.read_some()) outcome.output += *piece;
  outcome.exit_status = co_await child.wait_exit();
  outcome.error = child.stderr_tail();
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
    text.pop_back();
  return text;
}

// A remote written as "https://user:token@host/..." would show its secret
// in git's messages; those messages go to logs and answers without it.
std::string without_url_credentials(std::string text) {
  static const std::regex credentials(R"(://[^/@\s]+@)");
  return std::regex_replace(text, credentials, "://***@");
}

}  // namespace

std::string GitOutcome::explanation() const {
  if (failure) return *failure;
  const std::string said = trimmed(error.empty() ? output : error);
  if (!said.empty()) return without_url_credentials(said);
  return "git exited with status " + std::to_string(exit_status);
}

bool git_available() {
  return find_executable_on_path("git").has_value();
}

GitOutcome run_git(const GitRun& run) {
  GitOutcome outcome;
  const auto git = find_executable_on_path("git");
  if (!git) {
    outcome.failure = "git is not installed (not found on PATH)";
    return outcome;
  }
  ChildOptions options;
  options.argv = {git->string(), "-C", safe_repository(run.repository).string()};
  options.argv.insert(options.argv.end(), run.arguments.begin(), run.arguments.end());
  options.own_process_group = true;
  options.stderr_keep_bytes = 16 * 1024;
  options.environment = {"GIT_TERMINAL_PROMPT=0", "GIT_OPTIONAL_LOCKS=0", "LC_ALL=C"};
  options.environment.insert(options.environment.end(), run.environment.begin(),
                             run.environment.end());

  const LimitedRunOutcome ran = run_with_limit(
      options, run.time_limit, [&outcome](ChildProcess& child) { return collect(child, outcome); });
  if (ran.timed_out) {
    outcome.timed_out = true;
    outcome.failure = "git " + (run.arguments.empty() ? std::string() : run.arguments.front()) +
                      " timed out after " + std::to_string(run.time_limit.count() / 1000) + " s";
  } else if (ran.failure) {
    outcome.failure = ran.failure;
  }
  return outcome;
}

}  // namespace orvik::agent
