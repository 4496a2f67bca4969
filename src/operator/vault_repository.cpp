/*
 * Finds the git work tree around the vault and gives the other vault code its way to run git
 * there. The lookup comes first, because its result supplies both the folder git runs in and the
 * prefix that turns a project folder into a git path. Callers choose between `git`, which hands
 * back the outcome to inspect, and `git_output`, which throws on failure. The identity helpers
 * work out whose name and e-mail a commit carries.
 */
#include "operator/vault_repository.h"

#include <cctype>

#include "core/errors.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

std::string first_line(const std::string& text) {
  // Without a newline, find gives npos and the whole text is returned.
  return text.substr(0, text.find('\n'));
}

std::optional<std::string> config_value(const VaultRepository& repository, const char* key) {
  const auto outcome = git(repository, {"config", "--get", key});
  if (!outcome.succeeded()) return std::nullopt;
  std::string value = first_line(outcome.output);
  // A key that is set but empty counts as not set, so the fallback identity applies.
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<VaultRepository> find_vault_repository(const fs::path& vault_root) {
  std::error_code missing;
  if (!fs::is_directory(vault_root, missing)) return std::nullopt;
  // Runs in the vault root because the top is not known yet. Output "/srv/work\nteam/vault/\n"
  // gives top "/srv/work" and prefix "team/vault/"; at the top itself the second line is empty.
  agent::GitRun run{
      vault_root, {"rev-parse", "--show-toplevel", "--show-prefix"}, {}, std::chrono::seconds(10)};
  const auto outcome = agent::run_git(run);
  if (!outcome.succeeded()) return std::nullopt;
  const std::string& text = outcome.output;
  const auto newline = text.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  VaultRepository repository;
  repository.top = text.substr(0, newline);
  repository.prefix = first_line(text.substr(newline + 1));
  // Inside the .git folder itself there is no work tree.
  if (repository.top.empty()) return std::nullopt;
  return repository;
}

agent::GitOutcome git(const VaultRepository& repository, std::vector<std::string> arguments,
                      std::vector<std::string> environment, std::chrono::milliseconds time_limit) {
  return agent::run_git({repository.top, std::move(arguments), std::move(environment), time_limit});
}

std::string git_output(const VaultRepository& repository, std::vector<std::string> arguments,
                       std::vector<std::string> environment, std::chrono::milliseconds time_limit) {
  // Kept for the error text, since the arguments are moved away in the next call.
  const std::string command = arguments.empty() ? std::string() : arguments.front();
  auto outcome = git(repository, std::move(arguments), std::move(environment), time_limit);
  if (!outcome.succeeded()) throw core::Error("git " + command + ": " + outcome.explanation());
  return std::move(outcome.output);
}

bool is_commit_id(std::string_view text) {
  if (text.size() < 7 || text.size() > 40) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string project_path(const VaultRepository& repository, std::string_view folder_name) {
  // The prefix is empty or already ends in a slash, so none is added.
  return repository.prefix + "projects/" + std::string(folder_name);
}

std::string email_local_part(std::string_view display_name) {
  std::string slug;
  for (const char c : display_name) {
    // Passing a negative char to isalnum or tolower is undefined, hence the unsigned value.
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) && u < 0x80) {
      slug += static_cast<char>(std::tolower(u));
    } else if (!slug.empty() && slug.back() != '-') {
      // A run of other characters gives a single dash and none at the start, with trailing ones
      // trimmed afterwards: "Zoë Q." becomes "zo-q", the two bytes of ë and the space sharing one
      // dash.
      slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "operator" : slug;
}

GitIdentity change_identity(const VaultRepository& repository, const std::string& display_name) {
  GitIdentity identity;
  identity.name = display_name;
  const auto configured_name = config_value(repository, "user.name");
  const auto configured_email = config_value(repository, "user.email");
  identity.email = configured_email.value_or(email_local_part(display_name) + "@orvik.local");
  identity.environment = {"GIT_AUTHOR_NAME=" + identity.name, "GIT_AUTHOR_EMAIL=" + identity.email};
  // Name and e-mail are decided separately: with only user.name configured, just the committer
  // e-mail is supplied. Setting both regardless would override the user's own git identity.
  if (!configured_name) identity.environment.push_back("GIT_COMMITTER_NAME=" + identity.name);
  if (!configured_email) identity.environment.push_back("GIT_COMMITTER_EMAIL=" + identity.email);
  return identity;
}

}  // namespace orvik::operator_app
