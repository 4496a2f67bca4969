#pragma once
// The last step of every operation that changes a project (create, delete,
// approve, override, revert, upgrade, saving a file, overlay edits, notes,
// comments): its record in the
// vault's git history, queued to run after the answer. A vault outside a
// git work tree, or history turned off in the settings, records nothing; a
// commit that fails never undoes the change: it is logged and shown once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operator/app_state.h"
#include "project/comments_model.h"
#include "setup/onboarding.h"

namespace orvik::operator_app {

struct ChangeNote {
  std::string slug;
  std::string what;     // "approve draft-spec → qa-gate"; the subject is "<slug>: <what>"
  std::string details;  // the commit's body (a reason, a summary); may be empty
  // Further folders under projects/ that the change touched (a tombstone).
  std::vector<std::string> also_folders;
};

enum class AfterCommit { nothing, sync_when_set };

void record_project_change(AppState& state, const setup::OnboardingConfig& config, ChangeNote note,
                           AfterCommit after = AfterCommit::nothing);

// The vault's git settings, written to the configuration file first (a
// member left out keeps its value). ConflictError without a configuration.
void change_vault_settings(AppState& state, std::optional<bool> history,
                           std::optional<bool> sync_after_approval);

// A stage id as a message shows it: "stg::02-draft" → "02-draft".
std::string stage_label(std::string_view stage_id);

// What a comment thread is about, as a message says it: " on brief.md",
// " on stage 02-draft", or nothing.
std::string comment_place(const project::Thread& thread);

}  // namespace orvik::operator_app
