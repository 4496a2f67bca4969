/*
 * Brings the vault's branch and its upstream together by running git commands and reading their
 * output. sync_vault refuses states it cannot start from, fetches, takes in upstream commits by
 * fast-forward or rebase, then pushes what is still ahead. The order matters: ahead and behind are
 * counted against the last fetched upstream, so they are read after the fetch and again after each
 * step that moves the branch. Unmet preconditions leave as exceptions, while a failed fetch,
 * merge, rebase or push comes back as a SyncReport.
 */
#include "operator/vault_sync.h"

#include "core/errors.h"
#include "core/quoting.h"
#include "operator/vault_repository.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

constexpr auto NETWORK_LIMIT = std::chrono::seconds(120);
// Limits one command, not the whole sync; the fast-forward merge and the rebase's abort use it
// too.
constexpr auto REBASE_LIMIT = std::chrono::seconds(120);

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// "a.md\0b.md\0" gives two items, with no empty one after the last NUL. Text without a final NUL
// still yields its last piece: substr clamps the oversized length, and the break keeps npos + 1
// from wrapping round to 0 and starting over.
std::vector<std::string> nul_separated(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\0', start);
    items.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

// Folds a failed command and empty output into nullopt, so callers treat a config key that is
// missing and one that is blank alike.
std::optional<std::string> optional_output(const VaultRepository& repository,
                                           std::vector<std::string> arguments) {
  const auto outcome = git(repository, std::move(arguments));
  if (!outcome.succeeded()) return std::nullopt;
  std::string text = trimmed(outcome.output);
  if (text.empty()) return std::nullopt;
  return text;
}

// HEAD is the left side of the range, so the output "2\t3" means 2 ahead and 3 behind. Without
// output or a tab both counts keep their 0.
void count_ahead_behind(const VaultRepository& repository, VaultStatus& status) {
  const auto counts =
      optional_output(repository, {"rev-list", "--left-right", "--count", "HEAD...@{upstream}"});
  if (!counts) return;
  const auto tab = counts->find('\t');
  if (tab == std::string::npos) return;
  try {
    status.ahead = std::stoi(counts->substr(0, tab));
    status.behind = std::stoi(counts->substr(tab + 1));
  } catch (const std::exception&) {
  }
}

VaultStatus status_of(const VaultRepository& repository) {
  VaultStatus status;
  status.repository = true;
  status.branch = optional_output(repository, {"symbolic-ref", "-q", "--short", "HEAD"});
  // On a detached HEAD symbolic-ref fails and there is no branch; @{upstream} has nothing to refer
  // to then, so the later queries are skipped.
  if (status.branch) {
    status.upstream = optional_output(
        repository, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
  }
  if (status.upstream) count_ahead_behind(repository, status);
  return status;
}

// Git itself is asked for the location because in a linked work tree these files are not under a
// plain .git folder. The answer may be relative and is then taken from the work tree's top.
bool path_exists_in_git_dir(const VaultRepository& repository, const char* name) {
  const auto path = optional_output(repository, {"rev-parse", "--git-path", name});
  if (!path) return false;
  const fs::path full = fs::path(*path).is_absolute() ? fs::path(*path) : repository.top / *path;
  // With an error_code a failing lookup counts as "not there" instead of throwing.
  std::error_code ignored;
  return fs::exists(full, ignored);
}

// A path as the vault sees it: without the vault's folder inside the work tree.
std::string vault_relative(const VaultRepository& repository, const std::string& path) {
  if (!repository.prefix.empty() && path.starts_with(repository.prefix)) {
    return path.substr(repository.prefix.size());
  }
  return path;
}

// A value read from the user's configuration that git would take as an
// option if it began with "-".
void refuse_option_like(const std::string& value, const char* what) {
  if (value.empty() || value.starts_with('-')) {
    throw core::ConflictError(std::string("The vault's git ") + what + " " +
                              core::quote_value(value) + " cannot be used for a sync");
  }
}

// The status is read after the failure, so it shows how far the sync got: a refused push after a
// rebase still reports the local commits as ahead.
SyncReport failed(const VaultRepository& repository, std::string message) {
  SyncReport report;
  report.result = SyncResult::failed;
  report.message = std::move(message);
  report.status = status_of(repository);
  return report;
}

}  // namespace

// These strings reach clients as "result" in the sync answer, so renaming one changes the API.
std::string to_string(SyncResult result) {
  switch (result) {
    case SyncResult::up_to_date:
      return "up_to_date";
    case SyncResult::pushed:
      return "pushed";
    case SyncResult::pulled:
      return "pulled";
    case SyncResult::pulled_and_pushed:
      return "pulled_and_pushed";
    case SyncResult::conflict:
      return "conflict";
    case SyncResult::failed:
      return "failed";
  }
  return "failed";
}

VaultStatus read_vault_status(const fs::path& vault_root) {
  const auto repository = find_vault_repository(vault_root);
  // Outside a work tree this gives a default status with `repository` false, where sync_vault
  // throws.
  if (!repository) return {};
  return status_of(*repository);
}

SyncReport sync_vault(const fs::path& vault_root, const std::string& display_name) {
  const auto repository = find_vault_repository(vault_root);
  if (!repository) throw core::PreconditionError("The vault is not inside a git work tree");
  const VaultRepository& repo = *repository;

  const auto branch = optional_output(repo, {"symbolic-ref", "-q", "--short", "HEAD"});
  if (!branch) {
    throw core::ConflictError("The vault's repository is not on a branch; check one out to sync");
  }
  // Traces git leaves of an unfinished rebase, merge or cherry-pick. Stopping here also guards the
  // cleanup further down, which takes any rebase folder it finds for its own and aborts it.
  for (const char* busy : {"rebase-merge", "rebase-apply", "MERGE_HEAD", "CHERRY_PICK_HEAD"}) {
    if (path_exists_in_git_dir(repo, busy)) {
      throw core::ConflictError(
          "A rebase or merge is in progress in the vault's repository; finish or abort it first");
    }
  }
  // For branch main these are typically "origin" and "refs/heads/main"; the second is a ref name
  // on the remote and becomes the push target.
  const auto remote = optional_output(repo, {"config", "--get", "branch." + *branch + ".remote"});
  const auto merge = optional_output(repo, {"config", "--get", "branch." + *branch + ".merge"});
  if (!remote || !merge) {
    throw core::ConflictError("Branch " + core::quote_value(*branch) +
                              " has no upstream; set one with `git push -u <remote> " + *branch +
                              "`");
  }
  refuse_option_like(*remote, "remote");
  refuse_option_like(*merge, "upstream branch");

  const auto fetched = git(repo, {"fetch", "--quiet", *remote}, {}, NETWORK_LIMIT);
  if (!fetched.succeeded()) return failed(repo, "git fetch: " + fetched.explanation());

  // With 3 behind and 0 ahead the branch is fast-forwarded; with 3 behind and 2 ahead it is
  // rebased; with 0 behind both are skipped.
  VaultStatus before = status_of(repo);
  bool pulled = false;
  if (before.behind > 0 && before.ahead == 0) {
    // Nothing of ours to replay: a fast-forward, which git refuses before
    // writing anything when it would overwrite a local change.
    const auto forwarded =
        git(repo, {"merge", "--ff-only", "--quiet", "@{upstream}"}, {}, REBASE_LIMIT);
    if (!forwarded.succeeded())
      return failed(repo, "git merge --ff-only: " + forwarded.explanation());
    pulled = true;
  } else if (before.behind > 0) {
    // Untracked files are left out, so they do not block a sync at this point; -z keeps unusual
    // file names unquoted.
    const std::string dirty =
        git_output(repo, {"status", "--porcelain=v1", "-z", "--untracked-files=no"});
    if (!dirty.empty()) {
      std::string files;
      for (const auto& entry : nul_separated(dirty)) {
        if (entry.size() < 4) continue;
        if (!files.empty()) files += ", ";
        files += vault_relative(repo, entry.substr(3));
      }
      throw core::ConflictError(
          "The vault has uncommitted changes to tracked files (" + files +
          "); commit or discard them before syncing, since the team's changes must be replayed");
    }
    // Kept to prove, after a failed rebase, that the branch is back where it was.
    const std::string head_before = trimmed(git_output(repo, {"rev-parse", "HEAD"}));
    // Replaying writes new commits, and git needs a committer for them.
    const auto identity = change_identity(repo, display_name);
    const auto rebased = git(repo, {"rebase", "--no-autostash", "--quiet", "@{upstream}"},
                             identity.environment, REBASE_LIMIT);
    if (!rebased.succeeded()) {
      SyncReport report;
      // The list must be taken before the abort, which clears the unmerged entries from the index.
      const auto unmerged = git(repo, {"diff", "--name-only", "--diff-filter=U", "-z"});
      for (const auto& path : nul_separated(unmerged.output)) {
        if (!path.empty()) report.conflicts.push_back(vault_relative(repo, path));
      }
      // A rebase that never started leaves no folder, and there is nothing to abort.
      if (path_exists_in_git_dir(repo, "rebase-merge") ||
          path_exists_in_git_dir(repo, "rebase-apply")) {
        git(repo, {"rebase", "--abort"}, {}, REBASE_LIMIT);
      }
      const std::string head_after = trimmed(git_output(repo, {"rev-parse", "HEAD"}));
      if (head_after != head_before) {
        // --abort puts the branch back; should it not have, say so plainly.
        return failed(repo, "The rebase could not be undone; the branch was at " + head_before);
      }
      // With no unmerged file the rebase stopped for some other reason, so git's own explanation
      // is reported.
      if (report.conflicts.empty()) return failed(repo, "git rebase: " + rebased.explanation());
      report.result = SyncResult::conflict;
      report.message =
          "Your changes and the team's touch the same lines; nothing was changed here. "
          "Resolve the conflict in git and sync again.";
      report.status = status_of(repo);
      return report;
    }
    pulled = true;
  }

  // Counted anew: 2 ahead and 3 behind normally becomes 2 and 0 after the rebase, fewer ahead if
  // git drops commits the upstream already has.
  const VaultStatus middle = status_of(repo);
  bool pushed = false;
  if (middle.ahead > 0) {
    // The explicit target works even if the local branch has another name. Nothing is forced: if
    // the upstream moved after the fetch, the push is refused and reported, and the rebased
    // commits stay local.
    const auto push = git(repo, {"push", "--quiet", *remote, "HEAD:" + *merge}, {}, NETWORK_LIMIT);
    if (!push.succeeded()) return failed(repo, "git push: " + push.explanation());
    pushed = true;
  }

  SyncReport report;
  report.result = pulled && pushed ? SyncResult::pulled_and_pushed
                  : pulled         ? SyncResult::pulled
                  : pushed         ? SyncResult::pushed
                                   : SyncResult::up_to_date;
  report.status = status_of(repo);
  return report;
}

}  // namespace orvik::operator_app
