#pragma once
// Where the vault sits in a git work tree, and git run on it. The vault may
// be the work tree's top or a folder inside it; a vault outside any work
// tree (or a machine without git) has no repository, and the operator then
// works without history or sync. Blocking: run on a worker or the vault queue.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/git_program.h"

namespace orvik::operator_app {

struct VaultRepository {
  std::filesystem::path top;  // the work tree's top folder
  std::string prefix;         // the vault's folder relative to it: "" or "team/vault/"
};

std::optional<VaultRepository> find_vault_repository(const std::filesystem::path& vault_root);

// Runs git in the repository's top folder.
agent::GitOutcome git(const VaultRepository& repository, std::vector<std::string> arguments,
                      std::vector<std::string> environment = {},
                      std::chrono::milliseconds time_limit = std::chrono::seconds(30));

// Runs git and gives its output; a failure is a core::Error with git's words.
std::string git_output(const VaultRepository& repository, std::vector<std::string> arguments,
                       std::vector<std::string> environment = {},
                       std::chrono::milliseconds time_limit = std::chrono::seconds(30));

// A commit id as a request may name one: 7 to 40 hexadecimal digits.
bool is_commit_id(std::string_view text);

// The project's folder as a git path ("<prefix>projects/<slug>").
std::string project_path(const VaultRepository& repository, std::string_view folder_name);

// Who a change is recorded as. The name is the operator's display name, as
// in the project's event log. The e-mail is git's own `user.email` when set
// (so the translator's commits read alike from every tool), otherwise
// "<display name as a slug>@orvik.local". The committer is git's own
// identity when configured, otherwise the same person, so that a machine
// without git identity still records history.
struct GitIdentity {
  std::string name;
  std::string email;
  std::vector<std::string> environment;  // GIT_AUTHOR_* and, when needed, GIT_COMMITTER_*
};
GitIdentity change_identity(const VaultRepository& repository, const std::string& display_name);

// "Sam Reviewer" → "sam-reviewer"; "operator" when nothing usable is left.
std::string email_local_part(std::string_view display_name);

}  // namespace orvik::operator_app
