#pragma once
// The builder's use-cases over the shared folder's workflows: list, read,
// create, save and delete drafts (a save refused when the draft changed
// since the author loaded it), publish, and ingest an installed playbook.
// Versions are managed through project/workflow_catalogue.h, as in the
// operator.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "builder/config.h"
#include "core/json_text.h"
#include "project/workflow_catalogue.h"
#include "workflow/models.h"

namespace orvik::builder {

std::vector<workflow::BuilderWorkflowSummary> list_drafts(const BuilderConfig& config);

// The draft as stored; NotFoundError when it is missing or does not load.
core::Json stored_draft(const BuilderConfig& config, const std::string& workflow_id);

// What a save compares the stored draft with: the `updated` the author
// loaded, or any draft at all ("*"); none: the later save wins.
struct SaveCondition {
  std::optional<std::string> updated;
  bool any = false;
};
// Saves `draft` under `workflow_id` with a fresh `updated` and gives it as
// stored. InvalidInputError when the body's id differs from the path's or the
// folder cannot be written; ConflictError when the stored draft no longer
// meets `condition`.
core::Json save_draft(const BuilderConfig& config, const std::string& workflow_id,
                      workflow::Workflow draft, const std::optional<SaveCondition>& condition);

// ConflictError when anything is at the new draft's folder.
core::Json create_draft(const BuilderConfig& config, workflow::Workflow draft);

// Refused while a project pins one of its versions.
void delete_draft(const BuilderConfig& config, const std::string& workflow_id);

std::string publish_draft(const BuilderConfig& config, const std::string& workflow_id);

// PreconditionError when no knowledge repository is found; a workflow that
// is there already is a workflow::WorkflowExistsError.
project::Ingested ingest_playbook(const BuilderConfig& config,
                                  const std::filesystem::path& skills_root,
                                  const std::string& playbook_name, bool publish_v1);

}  // namespace orvik::builder
