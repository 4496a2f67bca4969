/*
 * Turns a finished project change into a git commit, and where asked a vault sync, by posting a
 * job to the vault work queue. The caller gets no result back: failures inside the job are logged
 * and left as a note on the queue. Settings are read when the change is recorded, not when the job
 * runs, so a later settings change does not affect jobs already posted. The label helpers give the
 * wording that messages share.
 */
#include "operator/vault_changes.h"

#include "core/logging.h"
#include "operator/project_access.h"
#include "operator/vault_history.h"
#include "operator/vault_sync.h"

namespace orvik::operator_app {

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = core::get_logger("vault");
  return instance;
}

}  // namespace

std::string stage_label(std::string_view stage_id) {
  constexpr std::string_view prefix = "stg::";
  // An id without the prefix passes through unchanged.
  if (stage_id.starts_with(prefix)) stage_id.remove_prefix(prefix.size());
  return std::string(stage_id);
}

// The file wins when a thread names both a file and a stage.
std::string comment_place(const project::Thread& thread) {
  if (thread.file) return " on " + *thread.file;
  if (thread.stage) return " on stage " + stage_label(*thread.stage);
  return "";
}

void change_vault_settings(AppState& state, std::optional<bool> history,
                           std::optional<bool> sync_after_approval) {
  setup::OnboardingConfig config = require_config(state);
  if (history) config.vault_history = *history;
  if (sync_after_approval) config.sync_after_approval = *sync_after_approval;
  // Settings that come out equal to the current ones skip the file write as well.
  if (config == *state.config()) return;
  setup::write_config(config, state.config_file());
  state.set_config(std::move(config));
}

void record_project_change(AppState& state, const setup::OnboardingConfig& config, ChangeNote note,
                           AfterCommit after) {
  if (!config.vault_history) return;
  ProjectChange change;
  change.folders.push_back(note.slug);
  change.folders.insert(change.folders.end(), note.also_folders.begin(), note.also_folders.end());
  change.subject = note.slug + ": " + note.what;
  change.body = note.details;
  change.author = config.display_name;
  const bool sync = after == AfterCommit::sync_when_set && config.sync_after_approval;
  VaultWork& work = state.vault_work();
  // The job may run after the caller's arguments are gone, so it owns copies of the vault root and
  // the change; only the queue is held by reference and has to outlive the job.
  work.post([&work, vault_root = config.vault_root, change = std::move(change), sync] {
    try {
      const CommitOutcome outcome = commit_project_change(vault_root, change);
      if (outcome == CommitOutcome::committed) logger()->info("Recorded {}", change.subject);
      // An unchanged outcome still goes on to the sync, so a change that left nothing to commit
      // can carry earlier commits along.
      if (outcome == CommitOutcome::no_repository || !sync) return;
    } catch (const std::exception& error) {
      logger()->warn("Could not record \"{}\" in the vault's git history: {}", change.subject,
                     error.what());
      work.note_failure("Could not record \"" + change.subject + "\" in git: " + error.what());
      // Without a recorded commit the sync is skipped.
      return;
    }
    try {
      const SyncReport report = sync_vault(vault_root, change.author);
      if (report.result == SyncResult::conflict || report.result == SyncResult::failed) {
        logger()->warn("Sync after \"{}\": {}", change.subject, report.message);
        work.note_failure("Sync after \"" + change.subject + "\": " + report.message);
      }
    } catch (const std::exception& error) {
      logger()->warn("Sync after \"{}\": {}", change.subject, error.what());
      work.note_failure("Sync after \"" + change.subject + "\": " + error.what());
    }
  });
}

}  // namespace orvik::operator_app
