#pragma once
// Workflow references (`<id>@v<N>`, `<id>@draft`, legacy `playbook:<id>` /
// `builder:<id>`): parsing, the picker of workflows a new project can pin,
// and the one place where a reference turns into a Workflow.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json_text.h"
#include "workflow/models.h"

namespace orvik::workflow {

// A reference that cannot be parsed or resolved.
class WorkflowRefError : public core::InvalidInputError {
 public:
  using core::InvalidInputError::InvalidInputError;
};

enum class RefKind { version, draft, legacy };

struct ParsedRef {
  std::string workflow_id;
  RefKind kind = RefKind::draft;
  std::optional<std::string> version;        // "v3" for kind version
  std::optional<std::string> legacy_source;  // "playbook" or "builder" for kind legacy
  bool operator==(const ParsedRef&) const = default;
};

// One row of the operator's workflow picker.
struct WorkflowSummary {
  std::string ref;
  std::string workflow_id;
  std::string name;
  std::string description;
  int stage_count = 0;
  std::optional<std::string> pinned_version;
  bool operator==(const WorkflowSummary&) const = default;
};

core::Json to_json(const WorkflowSummary& summary);

ParsedRef parse_ref(const std::string& ref);

// Every loadable workflow with the reference a new project should store.
std::vector<WorkflowSummary> discover(const std::filesystem::path& vault_root);

// The workflow a reference names, exactly as published (no overlay).
Workflow load_ref(const std::string& ref, const std::filesystem::path& vault_root);

// The project's pinned workflow with the project's overlay applied.
Workflow load_for_project(const std::filesystem::path& project_dir,
                          const std::filesystem::path& vault_root);

}  // namespace orvik::workflow
