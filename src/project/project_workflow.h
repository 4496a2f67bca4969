#pragma once
// The per-project stage state machine: which stage is current, the prompt the
// agent receives for it, the fail-closed gate check, and the three phase
// changes (approve, override a gate, revert). Every refusal happens before
// any write; the only write is `advance_phase`'s.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "project/project_model.h"
#include "project/qa_verdict.h"
#include "workflow/models.h"
#include "workflow/workflow_resolver.h"

namespace orvik::project {

inline constexpr std::string_view CLOSED_PHASE = "closed";

// Knowledge-repository files offered to the agent in every prompt, in order.
inline const std::vector<std::string>& reference_files() {
  static const std::vector<std::string> files = {
      "claude-ai/prompts.md", "claude-ai/question-library.md", "claude-ai/bit-us-list.md",
      "claude-ai/spec-template.md", "claude-ai/retro-template.md"};
  return files;
}

// An approval or gate override on a closed project.
class WorkflowStateError : public core::Error {
 public:
  using core::Error::Error;
};

// A stage naming an artifact path that is absolute, or that leads outside
// the project folder once ".." and links are resolved (a workflow or overlay
// written by hand): nothing is read from it, and no agent is told about it.
class ArtifactPathError : public WorkflowStateError {
 public:
  using WorkflowStateError::WorkflowStateError;
};

// Approval of a gate stage whose verdict is not READY.
class WorkflowGateBlockedError : public core::Error {
 public:
  WorkflowGateBlockedError(std::string stage_id, QAVerdictResult result);
  const std::string& stage_id() const { return stage_id_; }
  QAVerdict verdict() const { return result_.verdict; }
  const std::optional<std::string>& token() const { return result_.token; }
  const std::optional<std::string>& reasoning_excerpt() const { return result_.reasoning_excerpt; }

 private:
  std::string stage_id_;
  QAVerdictResult result_;
};

struct StageStatus {
  workflow::Stage stage;
  std::string state;  // "done", "current" or "pending"
  bool operator==(const StageStatus&) const = default;
};

// The state of the stage at `position`: done before the stage the phase
// names, pending after it; a phase that names no stage ("closed") leaves
// every stage done.
std::string_view stage_state(const std::vector<workflow::Stage>& stages, std::size_t position,
                             const std::string& current_phase);
std::vector<StageStatus> compute_stage_statuses(const std::vector<workflow::Stage>& stages,
                                                const std::string& current_phase);

// Fills "{{ inputs.<key> }}" placeholders in one left-to-right pass; a
// placeholder without a non-blank value stays exactly as written.
std::string substitute_inputs(const std::string& prompt_body,
                              const std::map<std::string, std::string>& values);

std::string render_reference_preamble(const std::filesystem::path& knowledge_repo);
std::string render_output_instruction(const std::filesystem::path& output_path);

// The project's pinned workflow with its overlay applied, for an index
// already read (see workflow::load_pinned_workflow for what it throws).
std::shared_ptr<const workflow::Workflow> load_for_project(const ProjectIndex& index,
                                                           workflow::WorkflowCache& workflows);
// The same for a project folder, reading its index (errors reading it pass
// through) and loading afresh.
workflow::Workflow load_for_project(const std::filesystem::path& project_dir,
                                    const std::filesystem::path& vault_root);

// A project folder with the workflow it runs; reads the index afresh for
// every operation and keeps no other state. The operations that take a
// ProjectMeta use that one instead, for a request that has read it already.
class ProjectWorkflow {
 public:
  ProjectWorkflow(std::filesystem::path project_dir, workflow::Workflow workflow);

  const std::filesystem::path& project_dir() const { return project_dir_; }
  const workflow::Workflow& workflow() const { return workflow_; }

  ProjectMeta project() const;
  workflow::Stage current_stage() const;
  workflow::Stage current_stage(const ProjectMeta& project) const;
  std::optional<workflow::Stage> next_stage() const;

  std::string render_prompt(const std::filesystem::path& knowledge_repo,
                            const std::optional<std::string>& feedback = std::nullopt) const;
  std::string render_prompt(const ProjectMeta& project, const std::filesystem::path& knowledge_repo,
                            const std::optional<std::string>& feedback = std::nullopt) const;
  std::filesystem::path write_output(const std::string& content) const;

  ProjectMeta approve_and_advance(const std::string& summary, const std::string& approver) const;
  ProjectMeta approve_and_advance(const ProjectMeta& project, const std::string& summary,
                                  const std::string& approver) const;
  std::optional<QAVerdictResult> evaluate_current_gate() const;
  ProjectMeta override_gate(const std::string& summary, const std::string& override_reason,
                            const std::string& approver) const;
  ProjectMeta override_gate(const ProjectMeta& project, const std::string& summary,
                            const std::string& override_reason, const std::string& approver) const;
  ProjectMeta revert_to_stage(const std::string& stage_id, const std::string& reason,
                              const std::string& approver) const;

  // The output path of the current stage, refusing a stage without outputs
  // (runs and writes need a target file).
  std::filesystem::path required_output_path() const;

  // Throws ArtifactPathError when any of the stage's artifact paths would
  // leave the project folder; every operation that uses a path checks it,
  // and a run checks them all before it starts.
  void check_artifact_paths(const workflow::Stage& stage) const;

 private:
  // The project folder joined with one artifact path of `stage`, checked.
  std::filesystem::path artifact_path(const workflow::Stage& stage, std::string_view field,
                                      const std::string& entry) const;
  const workflow::Stage& stage_for_phase(const std::string& phase) const;
  std::string phase_after(const workflow::Stage& stage) const;
  QAVerdictResult evaluate_gate(const workflow::Stage& stage) const;

  std::filesystem::path project_dir_;
  workflow::Workflow workflow_;
};

}  // namespace orvik::project
