/*
 * Checks how a project moves through the stages of its workflow: the status rail, prompt building,
 * approval, gate overrides, reverts and loading the pinned workflow with its overlay. Most tests
 * create a project on disk and pair it with a workflow built in memory, while the loading tests
 * save a real one. The phase is kept in index.md and moves are logged in events.md, so the tests
 * read these files to prove that a move was recorded or that a refusal wrote nothing. Edits made
 * to the index after a ProjectWorkflow is built still count in its later calls.
 */
#include "project/project_workflow.h"

#include <gtest/gtest.h>

#include "core/quoting.h"
#include "support/caught_error.h"
#include "support/sample_workflow.h"
#include "support/temp_dir.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::project;
using orvik::core::InvalidInputError;
using orvik::testing::caught;
using orvik::testing::error_message;
using orvik::testing::read_file;
using orvik::testing::write_file;
using orvik::workflow::Stage;
using orvik::workflow::Workflow;

// Outputs come before inputs, and both are string lists, so swapping them compiles without
// complaint. The defaults give an ungated stage with no artifacts.
Stage stage(const std::string& id, bool gate = false, std::vector<std::string> outputs = {},
            std::vector<std::string> inputs = {}, std::string prompt = "Do it.") {
  Stage s;
  s.id = id;
  s.name = id;
  s.gate = gate;
  s.artifact_outputs = std::move(outputs);
  s.artifact_inputs = std::move(inputs);
  s.prompt = std::move(prompt);
  return s;
}

// The id "acme" shows up in expected error texts. Nothing is saved to disk, since ProjectWorkflow
// takes the workflow as an argument.
Workflow workflow_of(std::vector<Stage> stages) {
  Workflow wf;
  wf.id = "acme";
  wf.name = "Acme";
  wf.stages = std::move(stages);
  return wf;
}

// Keeps only the state strings, so a rail can be compared with a plain list.
std::vector<std::string> states(const std::vector<StageStatus>& rail) {
  std::vector<std::string> out;
  for (const auto& s : rail) out.push_back(s.state);
  return out;
}

// Stage "b" occurs twice on purpose. For phase "b" the first one is current and the second stays
// pending, so the search must stop at the first match.
TEST(StageRail, MarksStagesAroundTheFirstMatchingPhase) {
  const std::vector<Stage> stages = {stage("a"), stage("b"), stage("c"), stage("b")};
  EXPECT_EQ(states(compute_stage_statuses(stages, "b")),
            (std::vector<std::string>{"done", "current", "pending", "pending"}));
  EXPECT_EQ(states(compute_stage_statuses(stages, "closed")),
            (std::vector<std::string>{"done", "done", "done", "done"}));
  // A phase that names no stage gives the same rail as "closed", so the rail alone cannot tell the
  // two apart.
  EXPECT_EQ(states(compute_stage_statuses(stages, "stg::gone")),
            (std::vector<std::string>{"done", "done", "done", "done"}));
}

// A placeholder is replaced only when its exact, case-sensitive name has a non-blank value;
// otherwise it stays as written. Replaced text is not scanned again: with a set to "{{inputs.b}}"
// and b to "B", the body "{{inputs.a}}{{inputs.b}}" becomes "{{inputs.b}}B". Values go in
// untrimmed, so " padded " keeps its spaces.
TEST(SubstituteInputs, FillsNonBlankValuesInOnePass) {
  struct Case {
    std::string body;
    std::map<std::string, std::string> values;
    std::string expected;
  };
  const Case cases[] = {
      {"A {{ inputs.client }} B {{inputs.topic}}", {{"client", "Acme"}, {"topic", "   "}},
       "A Acme B {{inputs.topic}}"},
      {"{{inputs.client}}", {}, "{{inputs.client}}"},
      {"{{ inputs.Client }} {inputs.client}", {{"client", "x"}}, "{{ inputs.Client }} {inputs.client}"},
      {"{{inputs.a}}{{inputs.b}}", {{"a", "{{inputs.b}}"}, {"b", "B"}}, "{{inputs.b}}B"},
      {"{{\tinputs.a\n}} {{inputs.missing}}", {{"a", " padded "}}, " padded  {{inputs.missing}}"},
      {"{{inputs.a}", {{"a", "x"}}, "{{inputs.a}"},
      // White space of any script: a no-break space is blank, an ideographic space pads.
      {"{{inputs.a}}", {{"a", "\u00a0\u3000"}}, "{{inputs.a}}"},
      {"{{\u3000inputs.a\u00a0}}", {{"a", "x"}}, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(substitute_inputs(c.body, c.values), c.expected);
  }
}

class StateMachine : public orvik::testing::TempDirTest {
 protected:
  fs::path dir() const { return root() / "projects" / "alpha"; }
  fs::path repo() const { return root() / "lorebank"; }

  // The project has to exist before the object is used, because phase and inputs are read from its
  // index.
  ProjectWorkflow start(std::vector<Stage> stages, const std::string& phase) {
    create_project(root(), "alpha", "Client", phase, "acme@v1");
    return ProjectWorkflow(dir(), workflow_of(std::move(stages)));
  }
  // A missing log reads as empty text, so a check that nothing was logged works before the first
  // event too.
  std::string events() const {
    return fs::exists(dir() / "events.md") ? read_file(dir() / "events.md") : "";
  }
};

TEST_F(StateMachine, PreambleListsOnlyExistingReferenceFiles) {
  // Nothing has been written under repo() yet; the heading and root line appear even with no files
  // to list.
  EXPECT_EQ(render_reference_preamble(repo()),
            "## Reference files (use the Read tool with these absolute paths)\nKnowledge repo root: " +
                repo().string());
  // Written in the reverse of the expected order, which shows that the list does not follow
  // creation order.
  write_file(repo() / "claude-ai" / "spec-template.md", "x");
  write_file(repo() / "claude-ai" / "prompts.md", "x");
  EXPECT_EQ(render_reference_preamble(repo()),
            "## Reference files (use the Read tool with these absolute paths)\nKnowledge repo root: " +
                repo().string() + "\n- " + (repo() / "claude-ai/prompts.md").string() + "\n- " +
                (repo() / "claude-ai/spec-template.md").string());
}

TEST_F(StateMachine, PromptComposition) {
  auto pw = start({stage("stg::01-a", false, {"out/draft.md"}, {"brief.md"}, "Write for {{inputs.client}}.")},
                  "stg::01-a");
  // Inputs are keyed by stage id and then by input name. They are stored after pw was built, so
  // the prompt must read the index when it is rendered.
  update_index_fields(dir(), orvik::core::Mapping{
                                 {"stage_inputs", orvik::core::Mapping{{"stg::01-a", orvik::core::Mapping{{"client", "Acme"}}}}}});
  const std::string preamble = render_reference_preamble(repo());
  const std::string instruction = render_output_instruction(dir() / "out/draft.md");
  // brief.md is declared as an input but does not exist yet; a missing input is left out without
  // an error. Once written, its body follows the prompt after a rule.
  EXPECT_EQ(pw.render_prompt(repo()), preamble + "\n\n" + instruction + "\n\nWrite for Acme.");
  // Empty feedback counts as none and adds no feedback section.
  EXPECT_EQ(pw.render_prompt(repo(), ""), pw.render_prompt(repo()));
  EXPECT_EQ(pw.render_prompt(repo(), "Shorter please"),
            preamble + "\n\n" + instruction +
                "\n\nTranslator feedback for this re-run:\nShorter please\n\n---\n\nWrite for Acme.");
  write_file(dir() / "brief.md", "Brief body\n");
  EXPECT_EQ(pw.render_prompt(repo()),
            preamble + "\n\n" + instruction + "\n\nWrite for Acme.\n\n---\n\nBrief body\n");
  // The fixed text takes 48 characters, 27 for the heading with its line break and 21 for the
  // lead-in, so 50 leaves just the first two characters of the path.
  EXPECT_EQ(instruction.substr(0, 50), "## Where to put your draft\nWrite your draft to: " + dir().string().substr(0, 2));
}

TEST_F(StateMachine, StageWithoutOutputsPreviewsButNeverWrites) {
  auto pw = start({stage("stg::01-a", false, {}, {}, "")}, "stg::01-a");
  // Without outputs there is no output instruction, but the separator before the empty prompt
  // remains, hence the trailing blank line.
  EXPECT_EQ(pw.render_prompt(repo()), render_reference_preamble(repo()) + "\n\n");
  EXPECT_EQ(
      error_message<InvalidInputError>([&] { pw.write_output("x"); }),
      "Stage 'stg::01-a' has no artifact_outputs; operator runs require a target output file.");
}

// A workflow or overlay written by hand may name any path; one that leaves
// the project, by its text or through a link, is neither read into the
// prompt nor given to the agent, and a gate behind it stays closed.
TEST_F(StateMachine, ArtifactPathsOutsideTheProjectAreNeverReadNorOffered) {
  // Made directly rather than through start(), because each case below needs its own workflow over
  // the same project. The folder must exist before the link is placed in it.
  create_project(root(), "alpha", "Client", "stg::01-a", "acme@v1");
  // The text holds the phrase that opens a gate, so a gate that read this file through the link
  // would not report BLOCKED.
  write_file(root() / "secret.txt", "READY TO HAND OFF: the secret\n");
  // Gives a path with no ".." in it that still resolves outside the project.
  fs::create_directory_symlink(root(), dir() / "linked");
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::string field;
    std::string path;
  };
  const std::string absolute = (root() / "secret.txt").string();
  // Two steps up from projects/alpha is the root, so "../../secret.txt" names the file written
  // above, not a missing one. The last case puts a harmless entry first, so checking only the
  // first entry of a list would not pass.
  const Case cases[] = {
      {"absolute input", {absolute}, {"draft.md"}, "artifact_inputs", absolute},
      {"input up and out",
       {"../../secret.txt"},
       {"draft.md"},
       "artifact_inputs",
       "../../secret.txt"},
      {"input through a link",
       {"linked/secret.txt"},
       {"draft.md"},
       "artifact_inputs",
       "linked/secret.txt"},
      {"output up and out",
       {},
       {"../../../../tmp/x.md"},
       "artifact_outputs",
       "../../../../tmp/x.md"},
      {"output through a link", {}, {"linked/secret.txt"}, "artifact_outputs", "linked/secret.txt"},
      {"a later entry",
       {"brief.md", "/etc/hostname"},
       {"draft.md"},
       "artifact_inputs",
       "/etc/hostname"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second stage gives approval somewhere to go, leaving the gate as the reason for a
    // refusal.
    const ProjectWorkflow pw(
        dir(), workflow_of({stage("stg::01-a", true, c.outputs, c.inputs), stage("stg::02-b")}));
    const std::string refusal = "Stage 'stg::01-a' names " + c.field + " " +
                                orvik::core::quote_value(c.path) +
                                ", which is outside the project folder";
    EXPECT_EQ(error_message<ArtifactPathError>([&] { pw.render_prompt(repo()); }), refusal);
    EXPECT_EQ(
        error_message<ArtifactPathError>([&] { pw.check_artifact_paths(pw.current_stage()); }),
        refusal);
    if (c.field == "artifact_outputs") {
      EXPECT_EQ(error_message<ArtifactPathError>([&] { pw.write_output("x"); }), refusal);
      // Evaluating the gate does not throw for an outside path but yields BLOCKED, which approval
      // then turns into its own error.
      EXPECT_EQ(pw.evaluate_current_gate()->verdict, QAVerdict::BLOCKED);
      EXPECT_THROW(pw.approve_and_advance("ok", "Ana"), WorkflowGateBlockedError);
    }
  }
  // The earlier write_output calls had to be refused before touching the file behind the link.
  EXPECT_EQ(read_file(root() / "secret.txt"), "READY TO HAND OFF: the secret\n");
  // A link that stays inside the project is a subfolder like any other.
  fs::create_directory(dir() / "drafts");
  // Here current/brief.md resolves to drafts/brief.md, still inside the project, so what counts is
  // where a link leads, not that it is a link.
  fs::create_directory_symlink(dir() / "drafts", dir() / "current");
  write_file(dir() / "drafts" / "brief.md", "Brief body\n");
  const ProjectWorkflow inside(
      dir(), workflow_of({stage("stg::01-a", false, {"current/out.md"}, {"current/brief.md"})}));
  EXPECT_NE(inside.render_prompt(repo()).find("Brief body"), std::string::npos);
}

TEST_F(StateMachine, ApprovingThroughToClosed) {
  auto pw = start({stage("stg::01-a"), stage("stg::02-b")}, "stg::01-a");
  EXPECT_EQ(pw.next_stage()->id, "stg::02-b");
  EXPECT_EQ(pw.approve_and_advance("looks good", "Ana").phase, "stg::02-b");
  // The last stage has no successor; approving it moves the phase to "closed", which is not a
  // stage.
  EXPECT_FALSE(pw.next_stage());
  EXPECT_EQ(pw.approve_and_advance("done", "Ana").phase, "closed");
  EXPECT_NE(events().find("stg::02-b \xe2\x86\x92 closed \xc2\xb7 Ana \xc2\xb7 done"), std::string::npos);
  // On a closed project approval raises a state error, while asking for the current stage raises
  // an input error, so callers must handle two types.
  EXPECT_EQ(error_message<WorkflowStateError>([&] { pw.approve_and_advance("again", "Ana"); }),
            "project is already closed");
  EXPECT_EQ(error_message<InvalidInputError>([&] { pw.current_stage(); }),
            "Project phase 'closed' does not match any stage in workflow 'acme'");
}

TEST_F(StateMachine, GateFailsClosedAndWritesNothing) {
  struct Case {
    std::optional<std::string> output;
    std::optional<std::string> token;
  };
  // Each case must stay blocked: missing file, explicit BLOCKED, no decision, empty file, and a
  // ready phrase in text that is not valid UTF-8. Only the explicit verdict carries a token.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"## Verdict\n\nBLOCKED: two gaps remain\n", "BLOCKED"},
      {"No decision written here.\n", std::nullopt},
      {"", std::nullopt},
      {std::string("caf\xe9 READY TO HAND OFF"), std::nullopt},
  };
  auto pw = start({stage("stg::01-qa", true, {"qa.md"}), stage("stg::02-b")}, "stg::01-qa");
  const std::string index_before = read_file(dir() / "index.md");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.value_or("(missing)"));
    // Clears the file of the previous case, so that a missing output is truly missing. Removing an
    // absent file is not an error, which the first pass relies on.
    fs::remove(dir() / "qa.md");
    if (c.output) write_file(dir() / "qa.md", *c.output);
    const auto blocked =
        caught<WorkflowGateBlockedError>([&] { pw.approve_and_advance("ok", "Ana"); });
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->stage_id(), "stg::01-qa");
    EXPECT_EQ(blocked->verdict(), QAVerdict::BLOCKED);
    EXPECT_EQ(blocked->token(), c.token);
    // Comparing the whole index catches a change to any field, not just the phase.
    EXPECT_EQ(read_file(dir() / "index.md"), index_before);
    EXPECT_EQ(events(), "");
  }
  // The same object now sees READY, so the verdict comes from the file at each call and is not
  // remembered.
  write_file(dir() / "qa.md", "Verdict: READY TO HAND OFF\n");
  EXPECT_EQ(pw.evaluate_current_gate()->verdict, QAVerdict::READY);
  EXPECT_EQ(pw.approve_and_advance("ok", "Ana").phase, "stg::02-b");
}

TEST_F(StateMachine, OverrideNeedsAGateAndAReason) {
  // Gate, plain stage, gate: one project can walk through an accepted override, a refused one and
  // a last one that closes it. qa.md is never written, so no ready verdict helps the first gate.
  auto pw = start({stage("stg::01-qa", true, {"qa.md"}), stage("stg::02-b"), stage("stg::03-c", true)},
                  "stg::01-qa");
  EXPECT_THROW(pw.override_gate("", "   ", "Ana"), InvalidInputError);
  // A no-break space and an em space are blank as well, so they do not count as a reason.
  EXPECT_THROW(pw.override_gate("", "\u00a0\u2003", "Ana"), InvalidInputError);
  // With an empty note only the trimmed reason is logged. When both are given, as further down,
  // the note comes first and the reason follows it.
  EXPECT_EQ(pw.override_gate("", "  client accepted the risk ", "Ana").phase, "stg::02-b");
  EXPECT_NE(events().find("\xc2\xb7 Ana \xc2\xb7 OVERRIDE-GATE: client accepted the risk\n"), std::string::npos);
  // The reason is empty here too, yet the message is about the gate, so the gate check comes
  // before the reason check.
  EXPECT_EQ(error_message<InvalidInputError>([&] { pw.override_gate("x", "", "Ana"); }),
            "Stage 'stg::02-b' is not a gate; override_gate only applies to stages declared with "
            "`gate: true`.");
  pw.approve_and_advance("", "Ana");
  pw.override_gate(" ship it ", " deadline ", "Ana");
  EXPECT_NE(events().find("OVERRIDE-GATE: ship it \xe2\x80\x94 reason: deadline\n"), std::string::npos);
  EXPECT_THROW(pw.override_gate("x", "y", "Ana"), WorkflowStateError);
}

TEST_F(StateMachine, RevertOnlyGoesBack) {
  // Starting in the middle leaves one stage behind, the current one and one ahead as targets.
  auto pw = start({stage("stg::01-a"), stage("stg::02-b"), stage("stg::03-c")}, "stg::02-b");
  const auto refusal = [&](const std::string& id) {
    return error_message<InvalidInputError>([&] { pw.revert_to_stage(id, "why", "Ana"); });
  };
  EXPECT_EQ(refusal("stg::09-x"),
            "Unknown stage id 'stg::09-x'; expected one of ['stg::01-a', 'stg::02-b', 'stg::03-c']");
  EXPECT_EQ(refusal("stg::02-b"),
            "Cannot revert to 'stg::02-b': it is the current stage or later (current phase: 'stg::02-b')");
  EXPECT_EQ(refusal("stg::03-c"),
            "Cannot revert to 'stg::03-c': it is the current stage or later (current phase: 'stg::02-b')");
  EXPECT_EQ(events(), "");

  // Two approvals go from stg::02-b to stg::03-c and then to "closed". A closed project counts as
  // past every stage, so it can still be reverted.
  pw.approve_and_advance("", "Ana");
  pw.approve_and_advance("", "Ana");
  // Unlike an override, a revert accepts a blank note and logs it as empty.
  EXPECT_EQ(pw.revert_to_stage("stg::01-a", "   ", "Ana").phase, "stg::01-a");
  EXPECT_NE(events().find("closed \xe2\x86\x92 stg::01-a \xc2\xb7 Ana \xc2\xb7 REVERTED: \n"), std::string::npos);

  // The target stage exists, but a phase missing from the workflow has no position to compare it
  // with, so the revert is refused.
  update_index_fields(dir(), orvik::core::Mapping{{"phase", "stg::07-gone"}});
  EXPECT_EQ(refusal("stg::01-a"), "Project phase 'stg::07-gone' is not in workflow");
}

// A project's workflow as the resolver pins it, read through the project's index.
class ProjectWorkflowLoading : public orvik::testing::TempDirTest {
 protected:
  fs::path folder(const std::string& id) const { return root() / "workflows" / id; }
  // The caller passes the whole front matter line with its line break, or an empty string for a
  // project with no ref.
  fs::path project(const std::string& slug, const std::string& ref_line) {
    write_file(root() / "projects" / slug / "index.md", "---\nslug: " + slug + "\n" + ref_line + "---\n");
    return root() / "projects" / slug;
  }
};

// Catches only WorkflowRefError; another exception type escapes and fails the test. If nothing is
// thrown, the fixed text makes the comparison fail readably.
template <typename F>
std::string ref_error_of(F&& call) {
  try {
    call();
  } catch (const orvik::workflow::WorkflowRefError& e) {
    return e.what();
  }
  return "(no WorkflowRefError)";
}

TEST_F(ProjectWorkflowLoading, ProjectWorkflowCarriesItsOverlay) {
  // The draft has to be saved before publish can turn it into v1, the version alpha pins.
  orvik::workflow::save_workflow(root(), orvik::testing::sample_workflow("acme", "Acme", {"Stage 1", "Stage 2"}));
  orvik::workflow::publish(folder("acme"));

  const fs::path pinned = project("alpha", "workflow_ref: acme@v1\n");
  // The overlay names the second stage alone, so the first must keep the goal it was saved with.
  orvik::workflow::save_override(pinned, "v1", "stg::02-stage-2", orvik::core::Mapping{{"goal", "Sharper"}});
  const Workflow wf = load_for_project(pinned, root());
  EXPECT_EQ(wf.stages[0].goal, "Do Stage 1");
  EXPECT_EQ(wf.stages[1].goal, "Sharper");

  const fs::path on_draft = project("beta", "workflow_ref: acme@draft\n");
  // An overlay must name the version the project pins: v1 against a draft pin is refused even
  // though it changes no stage.
  write_file(on_draft / "workflow.overrides.md", "---\noverride_version: v1\n---\n");
  EXPECT_THROW(load_for_project(on_draft, root()), orvik::workflow::OverrideVersionMismatchError);
  write_file(on_draft / "workflow.overrides.md",
             "---\noverride_version: draft\nstages:\n  stg::01-stage-1:\n    name: Renamed\n---\n");
  EXPECT_EQ(load_for_project(on_draft, root()).stages[0].name, "Renamed");

  // Three distinct failures: an index without a ref, a ref in the legacy "playbook:" form, and no
  // project folder, which raises NotFoundError instead of a ref error.
  EXPECT_EQ(ref_error_of([&] { load_for_project(project("gamma", ""), root()); }), "gamma has no workflow_ref");
  EXPECT_EQ(ref_error_of([&] { load_for_project(project("delta", "workflow_ref: playbook:acme\n"), root()); }),
            "delta still uses legacy ref 'playbook:acme' \xe2\x80\x94 run migrate_legacy_project first.");
  EXPECT_THROW(load_for_project(root() / "projects" / "missing", root()), orvik::core::NotFoundError);
}

}  // namespace
