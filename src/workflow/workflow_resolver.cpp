#include "workflow/workflow_resolver.h"

#include <algorithm>

#include "core/front_matter.h"
#include "core/quoting.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_versioning.h"

namespace fs = std::filesystem;

namespace orvik::workflow {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ^(<id>)@(v\d+|draft)$
std::optional<ParsedRef> parse_pinned(const std::string& ref) {
  const auto at = ref.find('@');
  if (at == std::string::npos) return std::nullopt;
  const std::string id = ref.substr(0, at);
  const std::string pin = ref.substr(at + 1);
  if (!matches_workflow_id(id)) return std::nullopt;
  if (pin == "draft") return ParsedRef{id, RefKind::draft, std::nullopt, std::nullopt};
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

}  // namespace

core::Json to_json(const WorkflowSummary& summary) {
  return core::Json{{"ref", summary.ref},
                    {"workflow_id", summary.workflow_id},
                    {"name", summary.name},
                    {"description", summary.description},
                    {"stage_count", summary.stage_count},
                    {"pinned_version", summary.pinned_version ? core::Json(*summary.pinned_version)
                                                              : core::Json(nullptr)}};
}

ParsedRef parse_ref(const std::string& ref) {
  if (auto parsed = parse_pinned(ref)) return *parsed;
  if (auto parsed = parse_legacy(ref)) return *parsed;
  throw WorkflowRefError("Invalid workflow_ref " + core::quote_value(ref) +
                         ": expected '<id>@vN', '<id>@draft', or '<source>:<id>'");
}

std::vector<WorkflowSummary> discover(const fs::path& vault_root) {
  std::vector<WorkflowSummary> rows;
  for (const Workflow& wf : list_workflows(vault_root)) {
    const auto versions = list_versions(vault_root / "workflows" / wf.id);
    WorkflowSummary row;
    row.workflow_id = wf.id;
    row.name = wf.name;
    row.description = wf.description;
    row.stage_count = static_cast<int>(wf.stages.size());
    if (!versions.empty()) row.pinned_version = versions.back();
    row.ref = wf.id + "@" + (versions.empty() ? std::string("draft") : versions.back());
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.workflow_id < b.workflow_id;
  });
  return rows;
}

Workflow load_ref(const std::string& ref, const fs::path& vault_root) {
  const ParsedRef parsed = parse_ref(ref);
  if (parsed.kind == RefKind::legacy) {
    throw WorkflowRefError("Legacy ref " + core::quote_value(ref) +
                           " cannot be loaded directly \xe2\x80\x94 run migration first.");
  }
  const fs::path folder = vault_root / "workflows" / parsed.workflow_id;
  if (!fs::is_directory(folder)) throw WorkflowRefError("No workflow at " + folder.string());
  const fs::path target =
      parsed.kind == RefKind::draft ? folder : version_path(folder, *parsed.version);
  if (!fs::is_directory(target)) throw WorkflowRefError("No such version at " + target.string());
  try {
    return load_workflow(target);
  } catch (const std::exception& e) {
    throw WorkflowRefError("Could not load workflow " + core::quote_value(ref) + ": " + e.what());
  }
}

Workflow load_for_project(const fs::path& project_dir, const fs::path& vault_root) {
  const auto index = core::read_front_matter_file(project_dir / "index.md");
  const std::string project_name = project_dir.filename().string();
  const core::Value* ref_value = index.meta.find("workflow_ref");
  if (ref_value == nullptr || core::is_empty(*ref_value)) {
    throw WorkflowRefError(project_name + " has no workflow_ref");
  }
  const std::string ref = core::to_text(*ref_value);
  const ParsedRef parsed = parse_ref(ref);
  if (parsed.kind == RefKind::legacy) {
    throw WorkflowRefError(project_name + " still uses legacy ref " + core::quote_value(ref) +
                           " \xe2\x80\x94 run migrate_legacy_project first.");
  }
  Workflow workflow = load_ref(ref, vault_root);
  const std::string pinned = parsed.kind == RefKind::version ? *parsed.version : "draft";
  const auto overrides = load_overrides(project_dir, pinned);
  if (!overrides) return workflow;
  return apply(workflow, *overrides);
}

}  // namespace orvik::workflow
