#pragma once
// A new team's first vault, made in an empty folder: the vault's folders, one
// starter workflow published as v1 (brief, translation, and a QA review that
// gates the hand-off), and an empty knowledge repository at the vault's
// conventional sub-path holding the reference files a stage run lists, as a
// git repository the team can push and share.
#include <filesystem>
#include <string>

#include "setup/setup_checks.h"
#include "workflow/models.h"

namespace orvik::setup {

inline constexpr std::string_view STARTER_WORKFLOW_ID = "translation-job";

struct StarterVault {
  std::filesystem::path vault_root;
  std::filesystem::path knowledge_repo;
  std::string workflow_ref;     // "<id>@v1"
  bool git_repository = false;  // false when git could not be run
};

// The starter workflow's record, stamped with the local time now.
workflow::Workflow starter_workflow();

// The knowledge repository's files (anchor, reference files, a populated
// skills/ folder, a read-me) written into `folder`, which is created.
void write_starter_knowledge_repo(const std::filesystem::path& folder);

// Makes the vault in `folder`, created when missing. Throws
// core::InvalidInputError, touching nothing, when `folder` is relative, is
// not a folder, or holds anything; core::WriteError or
// std::filesystem::filesystem_error when it cannot be written. `git init` is
// run through `programs`; without git the repository is left a plain folder.
StarterVault create_starter_vault(const std::filesystem::path& folder,
                                  const ProgramAccess& programs);

}  // namespace orvik::setup
