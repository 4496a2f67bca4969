/*
 * Takes a project through the stages of its workflow: it builds the prompt for the stage the
 * project is in, stores the stage's output, judges a gate by the verdict in that output, and moves
 * the phase on or back. The workflow is held in the object, while the project's state comes from
 * its index, read on the call or passed in by the caller. The phase text ties the two together: it
 * is matched to a stage id, and that stage's position decides what comes next. Phase changes go
 * through advance_phase once the checks here have passed, so a step refused here writes nothing.
 */
#include "project/project_workflow.h"

#include <iterator>

#include "core/files.h"
#include "core/quoting.h"
#include "core/unicode_text.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace orvik::project {

namespace {

std::string trim(std::string_view text) { return std::string(core::trim_white_space(text)); }

// Whether `path` is `folder` or lies under it; both already resolved.
bool is_within(const fs::path& folder, const fs::path& path) {
  // Compares whole path parts rather than characters, so `/v/job-old` is not taken to lie under
  // `/v/job`.
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
    // A trailing separator shows as an empty last part.
    if (outer->empty() && std::next(outer) == folder.end()) break;
    // Running out of `path` first means it is a parent of `folder`, which is outside.
    if (inner == path.end() || *inner != *outer) return false;
  }
  return true;
}

bool is_key_start(char c) { return c >= 'a' && c <= 'z'; }
bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9') || c == '_'; }

// Matches "{{", optional white space, "inputs.", a key, optional white space,
// "}}" at `pos`; returns the placeholder's length and its key.
std::size_t match_placeholder(std::string_view text, std::size_t pos, std::string& key) {
  // A result of 0 means no placeholder starts here. `key` may still have been overwritten by then,
  // so it is meaningful only with a nonzero length.
  if (text.substr(pos, 2) != "{{") return 0;
  std::size_t i = core::skip_white_space(text, pos + 2);
  if (text.substr(i, 7) != "inputs.") return 0;
  i += 7;
  const std::size_t key_start = i;
  // A key needs a lowercase first letter, so `{{inputs.2nd}}` stays ordinary text.
  if (i >= text.size() || !is_key_start(text[i])) return 0;
  while (i < text.size() && is_key_char(text[i])) ++i;
  key.assign(text.substr(key_start, i - key_start));
  i = core::skip_white_space(text, i);
  if (text.substr(i, 2) != "}}") return 0;
  // For `{{ inputs.name }}` at `pos`, `i` now stands 15 past it, on the closing braces, and the
  // length is 17.
  return i + 2 - pos;
}

const char kEmDash[] = "\xe2\x80\x94";

}  // namespace

// The base class is initialized before the members, so the message is built from `stage_id` and
// `result` before either is moved from. The reasoning is cut by code points, not bytes, which
// keeps a multi-byte character whole.
WorkflowGateBlockedError::WorkflowGateBlockedError(std::string stage_id, QAVerdictResult result)
    : core::Error("Gate stage " + core::quote_value(stage_id) + " verdict is " +
                  std::string(to_string(result.verdict)) + " (" +
                  (result.token ? core::quote_value(*result.token) : std::string("None")) +
                  "); reasoning: " +
                  (result.reasoning_excerpt
                       ? std::string(core::take_code_points(*result.reasoning_excerpt, 200))
                       : std::string("no reasoning found in gate output"))),
      stage_id_(std::move(stage_id)),
      result_(std::move(result)) {}

std::string_view stage_state(const std::vector<workflow::Stage>& stages, std::size_t position,
                             const std::string& current_phase) {
  // One past the last stage stands for a phase that matches no stage, such as the closed one;
  // every stage then counts as done.
  std::size_t current = stages.size();
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (stages[i].id == current_phase) {
      current = i;
      break;
    }
  }
  return position < current ? "done" : position == current ? "current" : "pending";
}

std::vector<StageStatus> compute_stage_statuses(const std::vector<workflow::Stage>& stages,
                                                const std::string& current_phase) {
  std::vector<StageStatus> rail;
  rail.reserve(stages.size());
  for (std::size_t i = 0; i < stages.size(); ++i) {
    rail.push_back({stages[i], std::string(stage_state(stages, i, current_phase))});
  }
  return rail;
}

// Works in a single pass from left to right: an inserted value is not scanned again, so a value
// that itself contains `{{inputs.x}}` lands in the prompt literally.
std::string substitute_inputs(const std::string& prompt_body,
                              const std::map<std::string, std::string>& values) {
  if (values.empty()) return prompt_body;
  std::string out;
  out.reserve(prompt_body.size());
  std::string key;
  for (std::size_t pos = 0; pos < prompt_body.size();) {
    const std::size_t length = match_placeholder(prompt_body, pos, key);
    if (length > 0) {
      const auto found = values.find(key);
      // A missing or blank value leaves the placeholder visible in the prompt. The trimming is
      // only for this test; the value goes in with its own white space.
      if (found != values.end() && !trim(found->second).empty()) {
        out += found->second;
      } else {
        out.append(prompt_body, pos, length);
      }
      pos += length;
    } else {
      // Copying byte by byte is harmless to UTF-8 text, since the bytes of a longer character pass
      // through in order.
      out += prompt_body[pos++];
    }
  }
  return out;
}

std::string render_reference_preamble(const fs::path& knowledge_repo) {
  std::string text = "## Reference files (use the Read tool with these absolute paths)\n";
  text += "Knowledge repo root: " + knowledge_repo.string();
  for (const auto& entry : reference_files()) {
    const fs::path file = knowledge_repo / entry;
    std::error_code ec;
    // Only files present at this moment are listed, so the agent is not sent to a path that does
    // not exist.
    if (fs::is_regular_file(file, ec)) text += "\n- " + file.lexically_normal().make_preferred().string();
  }
  return text;
}

std::string render_output_instruction(const fs::path& output_path) {
  return "## Where to put your draft\nWrite your draft to: " + output_path.string() +
         "\n\nUse the Write tool to save the file. After writing, briefly tell me in chat what "
         "you wrote and ask any clarifying questions you have. Do NOT paste the full draft "
         "contents back to me in chat " +
         kEmDash +
         " they are already in the file and we can keep the chat focused on review.";
}

std::shared_ptr<const workflow::Workflow> load_for_project(const ProjectIndex& index,
                                                           workflow::WorkflowCache& workflows) {
  // Callers migrate a legacy project before this (legacy_migration).
  return workflow::load_pinned_workflow(index.project_dir, workflow_ref_of(index), workflows);
}

// The cache lives only for this call, so the workflow is returned as a copy instead of a shared
// pointer.
workflow::Workflow load_for_project(const fs::path& project_dir, const fs::path& vault_root) {
  workflow::WorkflowCache workflows(vault_root);
  return *load_for_project(read_index(project_dir), workflows);
}

ProjectWorkflow::ProjectWorkflow(fs::path project_dir, workflow::Workflow workflow)
    : project_dir_(std::move(project_dir)), workflow_(std::move(workflow)) {}

// Read anew on each call, so a phase changed on disk is seen by the next step, while `workflow_`
// stays as it was given.
ProjectMeta ProjectWorkflow::project() const { return read_project(project_dir_); }

// The result refers into `workflow_.stages`, and phase_after and next_stage depend on that: they
// find a stage by its address. A phase without a stage, the closed one included, throws unless a
// stage carries that id.
const workflow::Stage& ProjectWorkflow::stage_for_phase(const std::string& phase) const {
  for (const auto& stage : workflow_.stages) {
    if (stage.id == phase) return stage;
  }
  throw core::InvalidInputError("Project phase " + core::quote_value(phase) +
                                " does not match any stage in workflow " +
                                core::quote_value(workflow_.id));
}

workflow::Stage ProjectWorkflow::current_stage() const { return current_stage(project()); }

workflow::Stage ProjectWorkflow::current_stage(const ProjectMeta& project) const {
  return stage_for_phase(project.phase);
}

// The returned paths are dropped on purpose; the call matters for the exception it throws on the
// first entry that leads outside.
void ProjectWorkflow::check_artifact_paths(const workflow::Stage& stage) const {
  for (const auto& entry : stage.artifact_inputs) artifact_path(stage, "artifact_inputs", entry);
  for (const auto& entry : stage.artifact_outputs) artifact_path(stage, "artifact_outputs", entry);
}

fs::path ProjectWorkflow::artifact_path(const workflow::Stage& stage, std::string_view field,
                                        const std::string& entry) const {
  const fs::path joined = project_dir_ / entry;
  // The entry's text is judged first, and the file system is asked only if that passes.
  bool inside = !workflow::artifact_path_problem(entry);
  if (inside) {
    // Links resolved on both sides: a link in the project may point anywhere.
    std::error_code base_error, target_error;
    // The weak form resolves the part of the path that exists and keeps the rest, so an output
    // file not yet written can still be checked.
    const fs::path base = fs::weakly_canonical(project_dir_, base_error);
    const fs::path target = fs::weakly_canonical(joined, target_error);
    // If either side cannot be resolved, the entry counts as outside.
    inside = !base_error && !target_error && is_within(base, target);
  }
  if (!inside) {
    throw ArtifactPathError("Stage " + core::quote_value(stage.id) + " names " +
                            std::string(field) + " " + core::quote_value(entry) +
                            ", which is outside the project folder");
  }
  // The path handed back is the plain joined one, not the resolved target, so messages and prompts
  // show the project's own location.
  return joined;
}

std::optional<workflow::Stage> ProjectWorkflow::next_stage() const {
  const workflow::Stage& current = stage_for_phase(project().phase);
  const auto& stages = workflow_.stages;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (&stages[i] == &current) {
      if (i + 1 < stages.size()) return stages[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// `stage` must be an element of `workflow_.stages`, as stage_for_phase returns it. Stages are
// compared by address, so a copy, such as the one current_stage returns, matches nothing and gives
// the closed phase. With stages A and B, A gives B's id and B gives the closed phase.
std::string ProjectWorkflow::phase_after(const workflow::Stage& stage) const {
  const auto& stages = workflow_.stages;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (&stages[i] == &stage) {
      return i + 1 < stages.size() ? stages[i + 1].id : std::string(CLOSED_PHASE);
    }
  }
  return std::string(CLOSED_PHASE);
}

fs::path ProjectWorkflow::required_output_path() const {
  const auto stage = current_stage();
  if (stage.artifact_outputs.empty()) {
    throw core::InvalidInputError("Stage " + core::quote_value(stage.id) +
                                  " has no artifact_outputs; operator runs require a target "
                                  "output file.");
  }
  return artifact_path(stage, "artifact_outputs", stage.artifact_outputs.front());
}

std::string ProjectWorkflow::render_prompt(const fs::path& knowledge_repo,
                                           const std::optional<std::string>& feedback) const {
  return render_prompt(project(), knowledge_repo, feedback);
}

// The parts come in a fixed order: reference files, output instruction, feedback, the stage's
// prompt, then the text of the input file. Every artifact path is checked, but only the first
// output and the first input are used.
std::string ProjectWorkflow::render_prompt(const ProjectMeta& meta, const fs::path& knowledge_repo,
                                           const std::optional<std::string>& feedback) const {
  const workflow::Stage& stage = stage_for_phase(meta.phase);
  const auto saved = meta.stage_inputs.find(stage.id);
  const std::map<std::string, std::string> values =
      saved == meta.stage_inputs.end() ? std::map<std::string, std::string>{} : saved->second;

  // Before anything is read: a path that leaves the project is neither read
  // nor offered to the agent.
  check_artifact_paths(stage);
  std::vector<std::string> parts;
  parts.push_back(render_reference_preamble(knowledge_repo));
  if (!stage.artifact_outputs.empty()) {
    parts.push_back(render_output_instruction(project_dir_ / stage.artifact_outputs.front()));
  }
  if (feedback && !feedback->empty()) {
    parts.push_back("Translator feedback for this re-run:\n" + *feedback);
    parts.push_back("---");
  }
  // Only the stage's own prompt is substituted; placeholders in the feedback or in the input file
  // reach the agent unchanged.
  parts.push_back(substitute_inputs(stage.prompt, values));
  if (!stage.artifact_inputs.empty()) {
    const fs::path input = project_dir_ / stage.artifact_inputs.front();
    std::error_code ec;
    // An input that does not exist yet is left out along with its separator, and the prompt is
    // still built.
    if (fs::is_regular_file(input, ec)) {
      parts.push_back("---");
      parts.push_back(core::read_text_file(input));
    }
  }
  std::string prompt;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) prompt += "\n\n";
    prompt += parts[i];
  }
  return prompt;
}

fs::path ProjectWorkflow::write_output(const std::string& content) const {
  // The target is settled before anything is written: a stage without outputs, or an output
  // outside the project, throws here.
  const fs::path path = required_output_path();
  core::atomic_write_text(path, content);
  return path;
}

// Failures end in a default result instead of an exception, so callers need only compare the
// verdict. The file is read on every call, so an edited output is judged as it stands now.
QAVerdictResult ProjectWorkflow::evaluate_gate(const workflow::Stage& stage) const {
  if (stage.artifact_outputs.empty()) return {};
  try {
    return parse_qa_verdict(core::read_text_file(
        artifact_path(stage, "artifact_outputs", stage.artifact_outputs.front())));
  } catch (const std::exception&) {
    return {};  // a gate that never ran, or wrote something unreadable, stays closed
  }
}

std::optional<QAVerdictResult> ProjectWorkflow::evaluate_current_gate() const {
  const auto stage = current_stage();
  // An empty optional says the current stage is no gate, which differs from a gate whose output
  // gave no verdict.
  if (!stage.gate) return std::nullopt;
  return evaluate_gate(stage);
}

ProjectMeta ProjectWorkflow::approve_and_advance(const std::string& summary,
                                                 const std::string& approver) const {
  return approve_and_advance(project(), summary, approver);
}

// The phase is taken from `meta` and not read again here, so it must be the project's present
// state; an older one would advance from the wrong stage.
ProjectMeta ProjectWorkflow::approve_and_advance(const ProjectMeta& meta,
                                                 const std::string& summary,
                                                 const std::string& approver) const {
  // Tested before the stage lookup, which would otherwise report the closed phase as one that
  // matches no stage.
  if (meta.phase == CLOSED_PHASE) throw WorkflowStateError("project is already closed");
  const workflow::Stage& stage = stage_for_phase(meta.phase);
  if (stage.gate) {
    QAVerdictResult result = evaluate_gate(stage);
    if (result.verdict != QAVerdict::READY) throw WorkflowGateBlockedError(stage.id, std::move(result));
  }
  return advance_phase(project_dir_, phase_after(stage), summary, approver);
}

ProjectMeta ProjectWorkflow::override_gate(const std::string& summary,
                                           const std::string& override_reason,
                                           const std::string& approver) const {
  return override_gate(project(), summary, override_reason, approver);
}

// Advances past a gate without evaluating it, so it works whatever the verdict is. In exchange a
// reason is required, and it goes into the event text.
ProjectMeta ProjectWorkflow::override_gate(const ProjectMeta& meta, const std::string& summary,
                                           const std::string& override_reason,
                                           const std::string& approver) const {
  if (meta.phase == CLOSED_PHASE) throw WorkflowStateError("project is already closed");
  const workflow::Stage& stage = stage_for_phase(meta.phase);
  if (!stage.gate) {
    throw core::InvalidInputError("Stage " + core::quote_value(stage.id) +
                                  " is not a gate; override_gate only applies to stages declared "
                                  "with `gate: true`.");
  }
  const std::string reason = trim(override_reason);
  if (reason.empty()) throw core::InvalidInputError("override_reason must be a non-blank explanation");
  const std::string trimmed_summary = trim(summary);
  // The summary `Minor typos` with the reason `deadline` gives `OVERRIDE-GATE: Minor typos —
  // reason: deadline`; with a blank summary it is `OVERRIDE-GATE: deadline`.
  const std::string event = trimmed_summary.empty()
                                ? "OVERRIDE-GATE: " + reason
                                : "OVERRIDE-GATE: " + trimmed_summary + " " + kEmDash +
                                      " reason: " + reason;
  return advance_phase(project_dir_, phase_after(stage), event, approver);
}

ProjectMeta ProjectWorkflow::revert_to_stage(const std::string& stage_id, const std::string& reason,
                                             const std::string& approver) const {
  const auto& stages = workflow_.stages;
  std::optional<std::size_t> target;
  std::string ids;
  // The loop runs to the end even after a match, because the error message needs the full list of
  // ids. Among equal ids the first one is the target.
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (!target && stages[i].id == stage_id) target = i;
    ids += (i ? ", " : "") + core::quote_value(stages[i].id);
  }
  if (!target) {
    throw core::InvalidInputError("Unknown stage id " + core::quote_value(stage_id) +
                                  "; expected one of [" + ids + "]");
  }
  const std::string phase = project().phase;
  std::optional<std::size_t> current;
  if (phase == CLOSED_PHASE) {
    // Closed counts as the position after the last stage, so a closed project can be reopened at
    // any stage: with three stages it is 3, and targets 0 to 2 pass the test below.
    current = stages.size();
  } else {
    for (std::size_t i = 0; i < stages.size() && !current; ++i) {
      if (stages[i].id == phase) current = i;
    }
  }
  if (!current) {
    throw core::InvalidInputError("Project phase " + core::quote_value(phase) + " is not in workflow");
  }
  // From position 2 only 0 and 1 are allowed; going to the same stage is refused as well.
  if (*target >= *current) {
    throw core::InvalidInputError("Cannot revert to " + core::quote_value(stage_id) +
                                  ": it is the current stage or later (current phase: " +
                                  core::quote_value(phase) + ")");
  }
  // The move back goes through the same call as a move forward, so it also sets a new entry date
  // and adds a line to the event log.
  return advance_phase(project_dir_, stage_id, "REVERTED: " + trim(reason), approver);
}

}  // namespace orvik::project
