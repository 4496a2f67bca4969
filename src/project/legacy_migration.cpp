/*
 * Moves a project off a legacy workflow reference and onto a pinned version of a shared central
 * workflow. The project's own snapshot serves twice: it can become the central workflow when a
 * builder one is missing, and it is compared with the pinned version so that local stage edits
 * survive as overrides. Control runs one way: check the reference, load the snapshot, secure a
 * published central workflow, pick the version, save the patches, switch the index, then log and
 * clean up. Failures before the index switch reach the caller or return false, while those in
 * logging and clean-up only produce warnings. The `legacy_ref_of` pair answers whether a project
 * qualifies by its reference, without changing anything.
 */
#include "project/legacy_migration.h"

#include <exception>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/logging.h"
#include "core/quoting.h"
#include "core/random_id.h"
#include "project/project_events.h"
#include "project/project_files.h"
#include "project/project_model.h"
#include "workflow/playbook_ingest.h"
#include "workflow/playbook_loader.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;

namespace orvik::project {

using core::List;
using core::Mapping;
using core::Value;

namespace {

constexpr const char* kPinnedVersion = "v1";
// The new reference is appended to this, so the event's summary reads for example
// "migrated_to_central_workflow → client-brief@v1".
constexpr std::string_view kMigrationSummary = "migrated_to_central_workflow \u2192 ";

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = core::get_logger("legacy_migration");
  return instance;
}

// A missing key and an explicit null both give an empty string, so the event line can be built
// from an index that lacks the field.
std::string meta_text(const Mapping& meta, std::string_view key) {
  const Value* value = meta.find(key);
  return value == nullptr || value->is_null() ? std::string() : core::to_text(*value);
}

List text_list(const std::vector<std::string>& items) {
  List out;
  out.reserve(items.size());
  for (const auto& item : items) out.emplace_back(item);
  return out;
}

// The overlay's form of an input: every field, options always present.
Value input_entry(const workflow::OperatorInput& input) {
  return Mapping{{"key", input.key},
                 {"label", input.label},
                 {"type", std::string(workflow::to_string(input.type))},
                 {"required", input.required},
                 {"options", text_list(input.options)}};
}

// Compares field by field and stores the snapshot's whole value for each one that differs, not a
// diff of its elements. With pinned outputs [a, b] and snapshot outputs [a], the patch holds
// artifact_outputs: [a]; a list the snapshot emptied is stored as an empty list, which keeps it
// distinct from an unchanged field. Equal stages give an empty patch.
Mapping stage_patch(const workflow::Stage& pinned, const workflow::Stage& snapshot) {
  Mapping patch;
  if (snapshot.prompt != pinned.prompt) patch.set("prompt", snapshot.prompt);
  if (snapshot.operator_inputs != pinned.operator_inputs) {
    List inputs;
    for (const auto& input : snapshot.operator_inputs) inputs.push_back(input_entry(input));
    patch.set("operator_inputs", std::move(inputs));
  }
  if (snapshot.artifact_inputs != pinned.artifact_inputs)
    patch.set("artifact_inputs", text_list(snapshot.artifact_inputs));
  if (snapshot.artifact_outputs != pinned.artifact_outputs)
    patch.set("artifact_outputs", text_list(snapshot.artifact_outputs));
  if (snapshot.gate != pinned.gate) patch.set("gate", snapshot.gate);
  return patch;
}

// Writes the snapshot as the new central draft under a hidden name and
// renames it into place, so a crash never leaves a half folder that the next
// attempt would take for a workflow. Someone else's folder that appeared
// meanwhile wins.
void adopt_snapshot(const fs::path& central, const workflow::Workflow& snapshot) {
  // Works on a copy because the caller still compares the untouched snapshot with the pinned
  // version afterwards.
  workflow::Workflow adopted = snapshot;
  // The folder name is the workflow's id from now on.
  adopted.id = central.filename().string();
  fs::create_directories(central.parent_path());
  // The staging folder is a sibling of the target, so the rename stays within one directory. The
  // random suffix keeps two simultaneous attempts at the same id from writing into each other's
  // folder.
  const fs::path staging =
      central.parent_path() / (".adopt-" + adopted.id + "-" + core::random_hex(8));
  try {
    workflow::write_workflow_folder(staging, adopted);
    if (!core::rename_no_replace(staging, central)) fs::remove_all(staging);
  } catch (...) {
    // The error code overload keeps a failed clean-up from throwing here and replacing the
    // original exception, which is the one the caller needs.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throw;
  }
}

fs::path ensure_central_workflow_from_builder(const std::string& workflow_id,
                                              const fs::path& vault_root,
                                              const fs::path& project_dir,
                                              const workflow::Workflow& snapshot) {
  const fs::path central = workflow::workflow_folder(vault_root, workflow_id);
  std::error_code error;
  // Looks at the entry itself without following links, so even a dangling link counts as present
  // and no snapshot is adopted in its place.
  if (!fs::exists(fs::symlink_status(central, error))) {
    logger()->info("Central builder workflow '{}' missing; adopting snapshot from {} as new central",
                   workflow_id, project_dir.filename().string());
    adopt_snapshot(central, snapshot);
  }
  // Runs for an adopted folder and for one that already existed. An attempt that stopped between
  // adopting and publishing is therefore completed by the next one, which finds the folder but no
  // version.
  if (workflow::list_versions(central).empty()) workflow::publish(central);
  return central;
}

// v1 when it exists. A central workflow whose v1 was deleted pins its lowest
// version instead, so that the project still opens; with no version at all
// loading v1 fails and reports the folder.
std::string version_to_pin(const fs::path& central) {
  std::error_code error;
  if (fs::is_directory(workflow::version_path(central, kPinnedVersion), error)) return kPinnedVersion;
  // Relies on the list starting with the lowest version: with v1 deleted and v2 and v3 left, v2 is
  // pinned.
  const auto versions = workflow::list_versions(central);
  return versions.empty() ? kPinnedVersion : versions.front();
}

}  // namespace

std::optional<workflow::ParsedRef> legacy_ref_of(const ProjectIndex& index) {
  const auto ref = workflow_ref_of(index);
  if (!ref) return std::nullopt;
  try {
    auto parsed = workflow::parse_ref(*ref);
    if (parsed.kind != workflow::RefKind::legacy) return std::nullopt;
    return parsed;
  } catch (const workflow::WorkflowRefError&) {
    // A reference that does not parse is answered like a modern one: there is nothing to migrate.
    return std::nullopt;
  }
}

std::optional<workflow::ParsedRef> legacy_ref_of(const fs::path& project_dir) {
  try {
    std::error_code error;
    if (!fs::is_regular_file(project_dir / INDEX_FILENAME, error)) return std::nullopt;
    return legacy_ref_of(read_index(project_dir));
  } catch (const std::exception&) {
    // Whoever reads the index next reports what is wrong with it.
    return std::nullopt;
  }
}

// Strips the prefix at most once, so "playbook-playbook-x" becomes "playbook-x".
std::string playbook_ref_id(std::string_view playbook_name) {
  if (playbook_name.starts_with(workflow::PLAYBOOK_PREFIX))
    playbook_name.remove_prefix(workflow::PLAYBOOK_PREFIX.size());
  return std::string(playbook_name);
}

fs::path detail::_ensure_central_workflow_from_playbook(const std::string& workflow_id,
                                                        const fs::path& vault_root,
                                                        const fs::path& skills_root,
                                                        const fs::path& knowledge_repo) {
  const fs::path central = workflow::workflow_folder(vault_root, workflow_id);
  std::error_code error;
  // An existing central folder settles the matter: the installed playbooks are not searched, and
  // at most a first version is published.
  if (fs::is_directory(central, error)) {
    if (workflow::list_versions(central).empty()) workflow::publish(central);
    return central;
  }
  for (const auto& skill_file : workflow::discover_playbooks(skills_root)) {
    workflow::Playbook playbook;
    try {
      playbook = workflow::load_playbook(skill_file);
    } catch (const core::InvalidInputError&) {
      // One invalid playbook must not block the migration of projects that use another, so it is
      // passed over; other kinds of exception still end the search.
      continue;
    }
    if (playbook_ref_id(playbook.name) != workflow_id) continue;
    return workflow::ingest_playbook(playbook, vault_root, knowledge_repo,
                                     workflow::PublishOnIngest::yes);
  }
  throw workflow::WorkflowRefError("Cannot migrate playbook " + core::quote_value(workflow_id) +
                                   ": no matching skill found in " + skills_root.string());
}

// Walks the snapshot's stages, so a pinned stage that the snapshot dropped leaves no trace in the
// result. Stages without differences are left out, which makes the size of the result the number
// of changed stages.
Mapping detail::_diff_stages(const workflow::Workflow& pinned, const workflow::Workflow& snapshot) {
  Mapping patches;
  for (const auto& stage : snapshot.stages) {
    const workflow::Stage* match = nullptr;
    for (const auto& candidate : pinned.stages) {
      if (candidate.id == stage.id) {
        match = &candidate;
        break;
      }
    }
    // An overlay cannot add stages.
    if (match == nullptr) continue;
    Mapping patch = stage_patch(*match, stage);
    if (!patch.empty()) patches.set(stage.id, std::move(patch));
  }
  return patches;
}

bool migrate_legacy_project(const fs::path& project_dir, const fs::path& vault_root,
                            const fs::path& skills_root, const fs::path& knowledge_repo) {
  const ProjectIndex index = read_index(project_dir);
  const auto old_ref = workflow_ref_of(index);
  if (!old_ref) return false;
  workflow::ParsedRef parsed;
  try {
    parsed = workflow::parse_ref(*old_ref);
  } catch (const workflow::WorkflowRefError&) {
    return false;
  }
  if (parsed.kind != workflow::RefKind::legacy) return false;

  const fs::path snapshot_dir = project_dir / SNAPSHOT_DIRNAME;
  std::error_code error;
  // Without a snapshot folder there are no local edits to carry over, and the project is left as
  // it is.
  if (!fs::is_directory(snapshot_dir, error)) return false;
  workflow::Workflow snapshot;
  try {
    snapshot = workflow::load_workflow(snapshot_dir);
  } catch (const std::exception&) {
    logger()->warn("Legacy snapshot at {} is unreadable; aborting migration", snapshot_dir.string());
    return false;
  }

  // Every legacy source other than "playbook" takes the builder path. Only that path needs the
  // snapshot, as the possible content of a new central workflow.
  const fs::path central = parsed.legacy_source == "playbook"
                               ? detail::_ensure_central_workflow_from_playbook(
                                     parsed.workflow_id, vault_root, skills_root, knowledge_repo)
                               : ensure_central_workflow_from_builder(
                                     parsed.workflow_id, vault_root, project_dir, snapshot);
  const std::string version = version_to_pin(central);
  // The comparison is made against the published version being pinned, not the central draft,
  // because the overrides are saved for that version and the draft may have moved on.
  const workflow::Workflow pinned = workflow::load_workflow(workflow::version_path(central, version));
  const std::string new_ref = central.filename().string() + "@" + version;

  const Mapping patches = detail::_diff_stages(pinned, snapshot);
  for (const auto& [stage_id, patch] : patches)
    workflow::save_override(project_dir, version, stage_id, patch.as_mapping());

  // From here on the project is migrated.
  update_index_fields(project_dir, Mapping{{std::string(WORKFLOW_REF_KEY), new_ref}});

  // The record and the clean-up must not turn a done migration into a failed
  // request: the project already runs on its new reference.
  const std::string phase = meta_text(index.meta, "phase");
  try {
    // Migration does not change the phase, so the same value is passed as old and new: a project
    // in "draft" gets "draft → draft". An empty phase drops the arrow.
    detail::_append_event(project_dir, meta_text(index.meta, "client"), phase, phase,
                          MIGRATION_ACTOR, std::string(kMigrationSummary) + new_ref);
  } catch (const std::exception& failure) {
    logger()->warn("Could not record the migration of {} in its event log: {}",
                   project_dir.filename().string(), failure.what());
  }
  // Reports failure through `error` instead of throwing. A snapshot left behind does not trigger a
  // second migration, since the index no longer holds a legacy reference.
  fs::remove_all(snapshot_dir, error);
  if (error) {
    logger()->warn("Could not remove the legacy snapshot at {}: {}", snapshot_dir.string(),
                   error.message());
  }

  logger()->info("Migrated {}: workflow_ref '{}' \u2192 '{}' (overrides={} stages)",
                 project_dir.filename().string(), *old_ref, new_ref, patches.size());
  return true;
}

}  // namespace orvik::project
