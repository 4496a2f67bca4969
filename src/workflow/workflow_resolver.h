#pragma once
// Workflow references (`<id>@v<N>`, `<id>@draft`, legacy `playbook:<id>` /
// `builder:<id>`): parsing, the picker of workflows a new project can pin,
// and the one place where a reference turns into a Workflow.
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json_text.h"
#include "workflow/models.h"

namespace orvik::workflow {

class ParsedWorkflows;

// A reference that cannot be parsed or resolved.
class WorkflowRefError : public core::InvalidInputError {
 public:
  using core::InvalidInputError::InvalidInputError;
};

// A project's own reference that cannot be parsed or resolved. Carries the
// project (its folder name) so that the API can say whose workflow failed;
// the message is the reference error's own.
class ProjectRefError : public WorkflowRefError {
 public:
  ProjectRefError(std::string project_name, const std::string& message);
  const std::string& project_name() const { return project_name_; }

 private:
  std::string project_name_;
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

// Workflows loaded by reference, each once: a request that loads many
// projects pinned to one version (the project listing) reads it once.
// Failures are kept and thrown again. Keep one for a single request only, so
// that hand edits and publishes show on the next.
class WorkflowCache {
 public:
  explicit WorkflowCache(std::filesystem::path vault_root);

  const std::filesystem::path& vault_root() const { return vault_root_; }
  // As load_ref.
  std::shared_ptr<const Workflow> load_ref(const std::string& ref);
  // As load_ref, a reference failure thrown as the project's ProjectRefError.
  std::shared_ptr<const Workflow> load_project_ref(const std::string& ref,
                                                   const std::string& project_name);

 private:
  struct Loaded {
    std::shared_ptr<const Workflow> workflow;
    std::optional<std::string> ref_failure;  // a WorkflowRefError's message
    std::exception_ptr other_failure;
  };
  const Loaded& loaded(const std::string& ref);

  std::filesystem::path vault_root_;
  std::map<std::string, Loaded, std::less<>> loaded_;
};

// The workflow of the project in `project_dir` pinned by `ref`, which the
// project layer read from the project's index (project::load_for_project):
// the pinned workflow with the project's overlay applied, or the cached
// workflow itself when the project has no overlay. A missing, empty, legacy
// or unresolvable reference throws ProjectRefError naming the folder; overlay
// errors pass through as they are.
std::shared_ptr<const Workflow> load_pinned_workflow(const std::filesystem::path& project_dir,
                                                     const std::optional<std::string>& ref,
                                                     WorkflowCache& workflows);

// The workflow `store` keeps for a pinned reference while none of its files
// has changed, the very object a WorkflowCache using the store loaded; null
// for any other reference, or when nothing unchanged is kept.
std::shared_ptr<const Workflow> kept_pinned_workflow(const std::string& ref, const std::filesystem::path& vault_root,
                                                     ParsedWorkflows& store);

}  // namespace orvik::workflow
