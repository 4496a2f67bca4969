/*
 * Carries out the builder's operations on drafts through the workflow and project layers, and
 * rewraps some of their errors as core errors, so that callers can tell refused input, a conflict
 * and a missing item apart. Saving and creating follow the same path: settle the folder, check it,
 * stamp the times, write, then load the folder again for the answer. Nothing is kept between
 * calls: the disk decides, and the `updated` text stored there is what a later conditional save is
 * compared with.
 */
#include "builder/workflow_drafts.h"

#include <system_error>

#include "core/clock.h"
#include "core/errors.h"
#include "core/quoting.h"
#include "project/project_pins.h"
#include "setup/onboarding.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;

namespace orvik::builder {

namespace {

// The folder as it now reads, which is what the author gets to see.
core::Json stored_form(const fs::path& folder) {
  return workflow::to_json(workflow::load_workflow(folder));
}

void write_draft(const fs::path& shared_folder, const workflow::Workflow& draft) {
  try {
    workflow::save_workflow(shared_folder, draft);
  } catch (const workflow::WorkflowIOError& error) {
    throw core::InvalidInputError(error.what());
  }
}

// Passes only when the stored draft loads and, unless `any` is set, its `updated` equals the
// condition's text exactly. With "A" stored, {"A", false} passes and {"B", false} throws;
// {nullopt, true} passes for whatever loads, but not for a missing or broken draft.
void check_condition(const fs::path& folder, const std::string& workflow_id,
                     const SaveCondition& condition) {
  std::optional<std::string> stored_updated;
  try {
    stored_updated = stored_form(folder)["updated"].get<std::string>();
  } catch (const std::exception&) {
    // A draft that no longer loads has changed too.
  }
  if (!stored_updated || (!condition.any && stored_updated != condition.updated)) {
    throw core::ConflictError("Workflow " + core::quote_value(workflow_id) +
                              " was changed elsewhere; reload it before saving");
  }
}

}  // namespace

std::vector<workflow::BuilderWorkflowSummary> list_drafts(const BuilderConfig& config) {
  std::vector<workflow::BuilderWorkflowSummary> rows;
  for (const auto& draft : workflow::list_workflows(config.shared_folder)) {
    rows.push_back({draft.id, draft.name, draft.description, static_cast<int>(draft.stages.size()),
                    draft.updated});
  }
  return rows;
}

core::Json stored_draft(const BuilderConfig& config, const std::string& workflow_id) {
  const fs::path folder = project::named_workflow_folder(config.shared_folder, workflow_id);
  try {
    return stored_form(folder);
  } catch (const workflow::WorkflowIOError& error) {
    throw core::NotFoundError(folder, error.what());
  } catch (const core::ValidationError& error) {
    throw core::NotFoundError(folder, error.what());
  }
}

core::Json save_draft(const BuilderConfig& config, const std::string& workflow_id,
                      workflow::Workflow draft, const std::optional<SaveCondition>& condition) {
  const fs::path folder = project::named_workflow_folder(config.shared_folder, workflow_id);
  // write_draft gets the draft but not the path's id, so with a different id in the body the
  // condition would be checked on one workflow and another one written.
  if (draft.id != workflow_id) {
    throw core::InvalidInputError("Path id " + core::quote_value(workflow_id) +
                                  " does not match body id " + core::quote_value(draft.id));
  }
  if (condition) check_condition(folder, workflow_id, *condition);
  // Replaces whatever `updated` the body held; the author's next conditional save has to name this
  // new value.
  draft.updated = core::local_date_time();
  write_draft(config.shared_folder, draft);
  return stored_form(folder);
}

core::Json create_draft(const BuilderConfig& config, workflow::Workflow draft) {
  const fs::path folder = workflow::workflow_folder(config.shared_folder, draft.id);
  std::error_code ignored;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // taken.
  if (fs::exists(fs::symlink_status(folder, ignored))) {
    throw core::ConflictError("Workflow " + core::quote_value(draft.id) + " already exists");
  }
  const auto now = core::local_date_time();
  draft.created = now;
  draft.updated = now;
  write_draft(config.shared_folder, draft);
  return stored_form(folder);
}

void delete_draft(const BuilderConfig& config, const std::string& workflow_id) {
  // The folder returned is not needed: an id this call refuses stops the deletion here, and its
  // error leaves unchanged because it is raised outside the try.
  project::named_workflow_folder(config.shared_folder, workflow_id);
  try {
    workflow::delete_workflow(config.shared_folder, workflow_id,
                              project::pins_in(config.shared_folder));
  } catch (const workflow::WorkflowIOError& error) {
    throw core::InvalidInputError(error.what());
  }
}

std::string publish_draft(const BuilderConfig& config, const std::string& workflow_id) {
  return workflow::publish(project::existing_workflow_folder(config.shared_folder, workflow_id));
}

project::Ingested ingest_playbook(const BuilderConfig& config, const fs::path& skills_root,
                                  const std::string& playbook_name, bool publish_v1) {
  fs::path knowledge_repo;
  // Only the repository's lookup is in the try, so a NotFoundError from the playbook's lookup or
  // the ingest below is not turned into a PreconditionError.
  try {
    knowledge_repo = setup::discover_knowledge_repo(config.shared_folder, config.knowledge_repo);
  } catch (const core::NotFoundError& error) {
    throw core::PreconditionError(error.what());
  }
  const auto playbook = project::installed_playbook(skills_root, playbook_name);
  return project::ingest(
      playbook, config.shared_folder, knowledge_repo,
      publish_v1 ? workflow::PublishOnIngest::yes : workflow::PublishOnIngest::no);
}

}  // namespace orvik::builder
