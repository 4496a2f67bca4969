/*
 * Turns reference text into a Workflow: the text is parsed, mapped to a folder under the vault,
 * checked and loaded. WorkflowCache does this once per reference and remembers failures too; on a
 * miss it goes through the ParsedWorkflows store if one is in use, or else reads the files.
 * Loading for a project starts from that cache and lays the project's overlay on top. Discovery
 * goes the other way, from the folders to the reference a new project should pin.
 */
#include "workflow/workflow_resolver.h"

#include <algorithm>

#include "core/quoting.h"
#include "workflow/parsed_workflows.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;

namespace orvik::workflow {

namespace {

// Compares with the ASCII digits directly, so the locale plays no part. Empty text is refused,
// since std::all_of alone would accept it.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ^(<id>)@(v\d+|draft)$
std::optional<ParsedRef> parse_pinned(const std::string& ref) {
  // Splits at the first `@`. A second one ends up in the pin, which then fits neither form, so
  // `a@b@v1` is refused.
  const auto at = ref.find('@');
  if (at == std::string::npos) return std::nullopt;
  const std::string id = ref.substr(0, at);
  const std::string pin = ref.substr(at + 1);
  if (!matches_workflow_id(id)) return std::nullopt;
  if (pin == "draft") return ParsedRef{id, RefKind::draft, std::nullopt, std::nullopt};
  // `v3` passes and a bare `v` does not. The pin is kept as written, not as a number, so `v03`
  // stays distinct from `v3`.
  if (pin.size() >= 2 && pin[0] == 'v' && all_digits(std::string_view(pin).substr(1))) {
    return ParsedRef{id, RefKind::version, pin, std::nullopt};
  }
  return std::nullopt;
}

// ^(playbook|builder):(<id>)$
std::optional<ParsedRef> parse_legacy(const std::string& ref) {
  const auto colon = ref.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string source = ref.substr(0, colon);
  const std::string id = ref.substr(colon + 1);
  if ((source != "playbook" && source != "builder") || !matches_workflow_id(id)) {
    return std::nullopt;
  }
  return ParsedRef{id, RefKind::legacy, std::nullopt, source};
}

// Returns nothing instead of throwing, so that load_pinned_workflow can raise its own error type
// with the project's name.
std::optional<ParsedRef> try_parse(const std::string& ref) {
  if (auto parsed = parse_pinned(ref)) return parsed;
  return parse_legacy(ref);
}

std::string invalid_ref_message(const std::string& ref) {
  return "Invalid workflow_ref " + core::quote_value(ref) +
         ": expected '<id>@vN', '<id>@draft', or '<source>:<id>'";
}

// The folder a pinned (not legacy) reference names, unchecked.
fs::path target_of(const ParsedRef& parsed, const fs::path& vault_root) {
  const fs::path folder = workflow_folder(vault_root, parsed.workflow_id);
  // Only parse_pinned fills `version`, and only for this kind; a legacy reference here would
  // dereference an empty optional.
  return parsed.kind == RefKind::draft ? folder : version_path(folder, *parsed.version);
}

// The folder of a loadable reference; WorkflowRefError for any other.
fs::path checked_target(const std::string& ref, const fs::path& vault_root) {
  const ParsedRef parsed = parse_ref(ref);
  if (parsed.kind == RefKind::legacy) {
    throw WorkflowRefError("Legacy ref " + core::quote_value(ref) +
                           " cannot be loaded directly \xe2\x80\x94 run migration first.");
  }
  const fs::path folder = workflow_folder(vault_root, parsed.workflow_id);
  // The workflow folder is checked before the version so that the error tells a missing workflow
  // from a missing version. For a draft both paths are the same.
  if (!fs::is_directory(folder)) throw WorkflowRefError("No workflow at " + folder.string());
  const fs::path target = target_of(parsed, vault_root);
  if (!fs::is_directory(target)) throw WorkflowRefError("No such version at " + target.string());
  return target;
}

// Rethrows a std::exception from `load` as a WorkflowRefError that names the reference. Callers
// pass checked_target's result as an argument, which is evaluated before the try block, so its
// errors arrive without this prefix.
template <class Load>
auto load_checked(const std::string& ref, const fs::path& target, Load&& load) {
  try {
    return load(target);
  } catch (const std::exception& e) {
    throw WorkflowRefError("Could not load workflow " + core::quote_value(ref) + ": " + e.what());
  }
}

// As load_ref, through the store of parsed workflows. A kept workflow's files
// all exist, so its folders pass the checks that load_ref makes.
std::shared_ptr<const Workflow> load_ref_kept(const std::string& ref, const fs::path& vault_root,
                                              ParsedWorkflows& parsed) {
  // A legacy or malformed reference skips the store and falls through to checked_target, which
  // throws the fitting error.
  if (const auto pinned = parse_pinned(ref)) {
    if (auto kept = parsed.kept(target_of(*pinned, vault_root))) return kept;
  }
  return load_checked(ref, checked_target(ref, vault_root),
                      [&parsed](const fs::path& target) { return parsed.load(target); });
}

}  // namespace

ProjectRefError::ProjectRefError(std::string project_name, const std::string& message)
    : WorkflowRefError(message), project_name_(std::move(project_name)) {}

core::Json to_json(const WorkflowSummary& summary) {
  // An unset pin is written as null, so the key is always present. Both arms of the conditional
  // are wrapped in core::Json because they need a common type.
  return core::Json{{"ref", summary.ref},
                    {"workflow_id", summary.workflow_id},
                    {"name", summary.name},
                    {"description", summary.description},
                    {"stage_count", summary.stage_count},
                    {"pinned_version", summary.pinned_version ? core::Json(*summary.pinned_version)
                                                              : core::Json(nullptr)}};
}

ParsedRef parse_ref(const std::string& ref) {
  if (auto parsed = try_parse(ref)) return *parsed;
  throw WorkflowRefError(invalid_ref_message(ref));
}

std::vector<WorkflowSummary> discover(const fs::path& vault_root) {
  std::vector<WorkflowSummary> rows;
  for (const Workflow& wf : list_workflows(vault_root)) {
    const auto versions = list_versions(workflow_folder(vault_root, wf.id));
    WorkflowSummary row;
    row.workflow_id = wf.id;
    row.name = wf.name;
    row.description = wf.description;
    row.stage_count = static_cast<int>(wf.stages.size());
    if (!versions.empty()) row.pinned_version = versions.back();
    // The last entry of list_versions is the one to pin, so that function's order matters here.
    // With versions v1 and v2 the workflow `intake` gives `intake@v2`; with none it gives
    // `intake@draft` and no pinned version.
    row.ref = wf.id + "@" + (versions.empty() ? std::string("draft") : versions.back());
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.workflow_id < b.workflow_id;
  });
  return rows;
}

Workflow load_ref(const std::string& ref, const fs::path& vault_root) {
  return load_checked(ref, checked_target(ref, vault_root),
                      [](const fs::path& target) { return load_workflow(target); });
}

WorkflowCache::WorkflowCache(fs::path vault_root) : vault_root_(std::move(vault_root)) {}

// Each entry ends up with a workflow, a reference failure or another failure, and callers must
// test the failures first. References into a std::map survive later insertions, so the result
// stays valid as the cache grows. The map is changed without a lock.
const WorkflowCache::Loaded& WorkflowCache::loaded(const std::string& ref) {
  if (const auto found = loaded_.find(ref); found != loaded_.end()) return found->second;
  Loaded entry;
  try {
    ParsedWorkflows* parsed = ParsedWorkflows::in_use();
    // The namespace is needed because the member function of the same name hides the free one.
    entry.workflow = parsed ? load_ref_kept(ref, vault_root_, *parsed)
                            : std::make_shared<const Workflow>(workflow::load_ref(ref, vault_root_));
  } catch (const WorkflowRefError& failure) {
    // Only the message is kept, so that load_project_ref can throw it again as a ProjectRefError
    // for whichever project asks. This handler must stand before the catch-all, which would
    // otherwise take these failures too.
    entry.ref_failure = failure.what();
  } catch (...) {
    entry.other_failure = std::current_exception();
  }
  return loaded_.emplace(ref, std::move(entry)).first->second;
}

std::shared_ptr<const Workflow> WorkflowCache::load_ref(const std::string& ref) {
  const Loaded& entry = loaded(ref);
  if (entry.ref_failure) throw WorkflowRefError(*entry.ref_failure);
  if (entry.other_failure) std::rethrow_exception(entry.other_failure);
  return entry.workflow;
}

std::shared_ptr<const Workflow> WorkflowCache::load_project_ref(const std::string& ref,
                                                                const std::string& project_name) {
  const Loaded& entry = loaded(ref);
  // Several projects can share one failed entry; each gets an error with its own name around the
  // same message.
  if (entry.ref_failure) throw ProjectRefError(project_name, *entry.ref_failure);
  if (entry.other_failure) std::rethrow_exception(entry.other_failure);
  return entry.workflow;
}

std::shared_ptr<const Workflow> load_pinned_workflow(const fs::path& project_dir,
                                                     const std::optional<std::string>& ref,
                                                     WorkflowCache& workflows) {
  // A path that ends in a separator has an empty filename, so `project_dir` must come without one
  // for the errors to name the project.
  const std::string project_name = project_dir.filename().string();
  if (!ref || ref->empty()) {
    throw ProjectRefError(project_name, project_name + " has no workflow_ref");
  }
  const auto parsed = try_parse(*ref);
  if (!parsed) throw ProjectRefError(project_name, invalid_ref_message(*ref));
  if (parsed->kind == RefKind::legacy) {
    throw ProjectRefError(project_name, project_name + " still uses legacy ref " +
                                            core::quote_value(*ref) +
                                            " \xe2\x80\x94 run migrate_legacy_project first.");
  }
  auto workflow = workflows.load_project_ref(*ref, project_name);
  // The overlay stores its pin in this form: `intake@v3` is compared as "v3" and `intake@draft` as
  // "draft".
  const std::string pinned = parsed->kind == RefKind::version ? *parsed->version : "draft";
  const auto overrides = load_overrides(project_dir, pinned);
  if (!overrides) return workflow;
  // The overlay is applied to a copy, because the cached workflow is shared with other projects
  // pinned to the same reference.
  return std::make_shared<const Workflow>(apply(*workflow, *overrides));
}

std::shared_ptr<const Workflow> kept_pinned_workflow(const std::string& ref, const fs::path& vault_root,
                                                     ParsedWorkflows& store) {
  // Uses parse_pinned, not parse_ref, so a malformed or legacy reference gives null instead of
  // throwing. Nothing is loaded when the store has no match.
  const auto pinned = parse_pinned(ref);
  return pinned ? store.kept(target_of(*pinned, vault_root)) : nullptr;
}

}  // namespace orvik::workflow
