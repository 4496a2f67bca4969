#pragma once
// Projects made before central, versioned workflows: a legacy reference
// (`playbook:<id>` / `builder:<id>`) and their own copy of the workflow in
// `<project>/workflow/`, perhaps edited by hand. Migration turns such a
// project, once, into a pin to the central workflow's first version plus an
// overlay holding whatever the copy changed in the stages.
//
// Files are written in an order that keeps a half-done migration repeatable:
// central workflow, overlay entries, then the index's reference, then the
// event line, and the snapshot goes last. Until the index changes the project
// is still legacy and the next attempt starts over, reusing what was written.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/yaml_value.h"
#include "project/project_model.h"
#include "workflow/models.h"
#include "workflow/workflow_resolver.h"

namespace orvik::project {

inline constexpr const char* SNAPSHOT_DIRNAME = "workflow";
inline constexpr std::string_view MIGRATION_ACTOR = "system";

// The project's legacy reference, parsed, when it has one worth migrating:
// none when the index is missing or unreadable, the reference is absent, does
// not parse or is not legacy. Never throws.
std::optional<workflow::ParsedRef> legacy_ref_of(const std::filesystem::path& project_dir);
// The same for an index already read.
std::optional<workflow::ParsedRef> legacy_ref_of(const ProjectIndex& index);

// Migrates the project when it has a legacy reference and a readable
// snapshot; returns whether it did. Throws workflow::WorkflowRefError when a
// `playbook:` reference matches no installed playbook; other failures pass
// through and leave the project legacy when they happen before the index is
// rewritten.
bool migrate_legacy_project(const std::filesystem::path& project_dir,
                            const std::filesystem::path& vault_root,
                            const std::filesystem::path& skills_root,
                            const std::filesystem::path& knowledge_repo);

// "playbook-client-brief" → "client-brief"; other names unchanged.
std::string playbook_ref_id(std::string_view playbook_name);

namespace detail {

// `<vault>/workflows/<id>`, published when it had no version yet, or ingested
// (and published) from the first installed playbook whose name gives `id`.
std::filesystem::path _ensure_central_workflow_from_playbook(
    const std::string& workflow_id, const std::filesystem::path& vault_root,
    const std::filesystem::path& skills_root, const std::filesystem::path& knowledge_repo);

// Stage id → patch for every stage of `snapshot` that `pinned` also has and
// that differs in prompt, operator inputs, artifact lists or gate flag; in
// the snapshot's stage order, each patch in that field order.
core::Mapping _diff_stages(const workflow::Workflow& pinned, const workflow::Workflow& snapshot);

}  // namespace detail

}  // namespace orvik::project
