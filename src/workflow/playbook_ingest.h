#pragma once
// Turning a playbook into a central workflow: every prompt reference resolved
// and inlined, the result written as a draft folder under
// `<vault>/workflows/<id>/` and, on request, published as v1. An ingested
// workflow is an ordinary draft from then on; the playbook is never read
// again for it.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "workflow/models.h"
#include "workflow/playbook_loader.h"

namespace orvik::workflow {

enum class PublishOnIngest { no, yes };

// The workflow an ingest would make is there already; its folder is the path.
class WorkflowExistsError : public core::AlreadyExistsError {
 public:
  using core::AlreadyExistsError::AlreadyExistsError;
};

namespace detail {

// The workflow id of a playbook name: "playbook-Client_Brief" → "client-brief",
// "playbook-2024-review" → "playbook-2024-review", "!!!" → "playbook".
std::string _playbook_to_workflow_id(std::string_view playbook_name);

// Lower-case; every run of characters other than a-z, 0-9 and "-" becomes
// one "-"; no "-" at either end.
std::string _slugify_for_filename(std::string_view text);

}  // namespace detail

// The workflow with every stage's prompt resolved from the knowledge
// repository; stage ids are those the written folder will give. Throws
// core::InvalidInputError when a prompt reference cannot be resolved.
Workflow resolve_to_workflow(const Playbook& playbook, const std::filesystem::path& knowledge_repo);

// Writes the converted playbook as `<vault>/workflows/<id>/` and returns that
// folder. Nothing is written when a prompt cannot be resolved; when anything
// exists at the folder's path, throws core::AlreadyExistsError
// "Workflow already exists: <folder>". The folder is filled under a hidden
// name and renamed into place, so a reader never sees half of it and of two
// concurrent ingests exactly one succeeds.
std::filesystem::path ingest_playbook(const Playbook& playbook, const std::filesystem::path& vault_root,
                                      const std::filesystem::path& knowledge_repo,
                                      PublishOnIngest publish_v1 = PublishOnIngest::no);

}  // namespace orvik::workflow
