#pragma once
// Sharing the vault with the team through its git upstream: where the
// branch stands against it, and a sync that fetches, replays the local
// commits on top of what arrived (a rebase) and pushes them. A rebase that
// meets a conflict is aborted: the local commits, the working tree and every
// file's bytes stay as they were, and the conflicting files are reported.
// Blocking: the vault queue runs these, each git step under a time limit.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvik::operator_app {

struct VaultStatus {
  bool repository = false;  // the vault is inside a git work tree
  std::optional<std::string> branch;
  std::optional<std::string> upstream;  // "origin/main"
  int ahead = 0;                        // local commits the upstream lacks (as last fetched)
  int behind = 0;                       // upstream commits not here yet
};

VaultStatus read_vault_status(const std::filesystem::path& vault_root);

enum class SyncResult { up_to_date, pushed, pulled, pulled_and_pushed, conflict, failed };

struct SyncReport {
  SyncResult result = SyncResult::up_to_date;
  std::vector<std::string> conflicts;  // paths relative to the vault, on a conflict
  std::string message;                 // what went wrong, for conflict and failed
  VaultStatus status;                  // after the sync
};

std::string to_string(SyncResult result);

// PreconditionError when the vault is not in a work tree; ConflictError when
// the repository is on no branch, has no upstream, is in the middle of a
// rebase or merge of the user's own, or has uncommitted changes to tracked
// files while a rebase is needed (git would refuse to start it). Network and
// refusal failures of fetch and push are reported as `failed`.
SyncReport sync_vault(const std::filesystem::path& vault_root, const std::string& display_name);

}  // namespace orvik::operator_app
