/*
 * Checks how a workflow is laid out on disk and read back: an index, workflow.md, lists the stage
 * files, and each stage file has YAML front matter with the prompt as its body. Stage and input
 * ids are not stored but derived from file names on load, so the tests compare both the exact
 * bytes written and the workflow loaded from them. Hand-written folders then cover defaults and
 * faults: a broken structure gives WorkflowIOError, a value that breaks a rule gives
 * ValidationError. Listing and deleting come last.
 */
#include "workflow/workflow_io.h"

#include <gtest/gtest.h>

#include "core/quoting.h"
#include "support/caught_error.h"
#include "support/temp_dir.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::workflow;
using namespace orvik::workflow::detail;
using orvik::core::Date;
using orvik::core::DateTime;
using orvik::core::ValidationError;
using orvik::testing::error_message;
using orvik::testing::read_file;
using orvik::testing::write_file;

// The id stays empty, since a load fills it in from the file name.
Stage make_stage(std::string name, std::string prompt = "") {
  Stage s;
  s.name = std::move(name);
  s.prompt = std::move(prompt);
  return s;
}

// Fixed dates make the saved bytes predictable, and the id "brief" matches the fixture's folder().
Workflow make_workflow(std::vector<Stage> stages) {
  Workflow wf;
  wf.id = "brief";
  wf.name = "Brief";
  wf.created = Date{2024, 1, 2};
  wf.updated = DateTime{Date{2024, 1, 3}, 9, 30, 0};
  wf.stages = std::move(stages);
  return wf;
}

// A vault without projects: no version is pinned.
const PinnedProjects no_pins = [](const std::string&, const std::string&) {
  return std::vector<std::string>{};
};

class WorkflowIo : public orvik::testing::TempDirTest {
 protected:
  fs::path folder() const { return root() / "workflows" / "brief"; }

  // Writes a minimal folder whose index lists `stages` and returns it.
  fs::path write_folder(const std::string& index_yaml,
                        const std::vector<std::pair<std::string, std::string>>& stages = {}) {
    // The YAML must end with a line break, or the closing marker would join its last line. Stage
    // files from an earlier call are overwritten by name but not cleared away.
    write_file(folder() / "workflow.md", "---\n" + index_yaml + "---\n");
    for (const auto& [name, text] : stages) write_file(folder() / "stages" / name, text);
    return folder();
  }

  std::string load_error(const fs::path& path) {
    return error_message<WorkflowIOError>([&] { load_workflow(path); });
  }
};

// A name gives its position, then a lowered slug: runs of other characters become one hyphen,
// underscores stay, and hyphens at the ends go. "--Über_draft--" in seventh place gives
// 07-ber_draft.md, as letters outside ASCII are not kept. A slug with nothing left becomes
// untitled. The position keeps the two Review stages from sharing a file.
TEST(StageFilenames, FollowPositionAndName) {
  std::vector<Stage> stages = {make_stage("Intake & Scoping"), make_stage("  "),
                               make_stage("!!!"),              make_stage("Review"),
                               make_stage("Review"),           make_stage("3D Models"),
                               make_stage("--Über_draft--"),   make_stage("a__b  c")};
  EXPECT_EQ(_stage_filenames(stages),
            (std::vector<std::string>{"01-intake-scoping.md", "02-untitled.md", "03-untitled.md",
                                      "04-review.md", "05-review.md", "06-3d-models.md",
                                      "07-ber_draft.md", "08-a__b-c.md"}));
  // Positions are padded to two digits and simply grow wider from 100 on.
  std::vector<Stage> many(100, make_stage("x"));
  EXPECT_EQ(_stage_filenames(many).back(), "100-x.md");
}

// Covers a stage with its fields filled in and one left at its defaults, so that both forms of the
// stage file are pinned.
TEST_F(WorkflowIo, SaveThenLoadGivesTheSameWorkflowWithDerivedIds) {
  Stage intake = make_stage("Intake", "Ask the client.\n\n\n");
  intake.goal = "Understand";
  intake.operator_inputs = {{"", "client", "Client", InputType::select, true, {"a", "b"}},
                            {"", "notes", "Notes", InputType::long_text, false, {}}};
  intake.artifact_outputs = {"brief.md"};
  intake.gate = true;
  intake.capability_pack_override = "documents-with-code";
  const Workflow wf = make_workflow({intake, make_stage("Draft")});
  save_workflow(root(), wf);

  const Workflow loaded = load_workflow(folder());
  EXPECT_EQ(loaded.stages[0].id, "stg::01-intake");
  EXPECT_EQ(loaded.stages[0].operator_inputs[0].id, "oi::01-intake::client");
  EXPECT_EQ(loaded.stages[0].prompt, "Ask the client.");
  EXPECT_EQ(loaded.stages[1].id, "stg::02-draft");
  // The loaded workflow may differ from the saved one in two ways: the derived ids and the line
  // breaks trimmed from the end of the prompt.
  Workflow expected = wf;
  expected.stages[0].id = "stg::01-intake";
  expected.stages[0].prompt = "Ask the client.";
  expected.stages[0].operator_inputs[0].id = "oi::01-intake::client";
  expected.stages[0].operator_inputs[1].id = "oi::01-intake::notes";
  expected.stages[1].id = "stg::02-draft";
  EXPECT_EQ(loaded, expected);

  EXPECT_EQ(read_file(folder() / "workflow.md"),
            "---\nid: brief\nname: Brief\ndescription: ''\nschema_version: 1\n"
            "capability_pack: documents\ncreated: 2024-01-02\nupdated: 2024-01-03T09:30:00\n"
            "stages:\n- 01-intake.md\n- 02-draft.md\n---\n");
  // A stage without a prompt ends at the closing marker, with no blank line after it.
  EXPECT_EQ(read_file(folder() / "stages" / "02-draft.md"),
            "---\nname: Draft\ngoal: ''\noperator_inputs: []\nartifact_inputs: []\n"
            "artifact_outputs: []\ngate: false\ncapability_pack_override: null\n---\n");
  // Ids are left out of the file, and the input without options has no options key. A blank line
  // parts the front matter from the prompt, whose three line breaks at the end are saved as one.
  EXPECT_EQ(read_file(folder() / "stages" / "01-intake.md"),
            "---\nname: Intake\ngoal: Understand\noperator_inputs:\n"
            "- key: client\n  label: Client\n  type: select\n  required: true\n  options:\n"
            "  - a\n  - b\n"
            "- key: notes\n  label: Notes\n  type: long_text\n  required: false\n"
            "artifact_inputs: []\nartifact_outputs:\n- brief.md\ngate: true\n"
            "capability_pack_override: documents-with-code\n---\n\nAsk the client.\n");
}

// File names follow stage names, so renaming B writes 02-renamed.md and must remove 02-b.md. The
// removal has to be narrow: a name ending in .md.tmp or .txt is no stage file and stays.
TEST_F(WorkflowIo, RenamingAStageReplacesItsFileAndKeepsUnrelatedFiles) {
  Workflow wf = make_workflow({make_stage("A"), make_stage("B"), make_stage("C")});
  save_workflow(root(), wf);
  write_file(folder() / "stages" / "09-old.md.tmp", "leftover");
  write_file(folder() / "stages" / "notes.txt", "keep");
  wf.stages[1].name = "Renamed";
  save_workflow(root(), wf);

  const Workflow loaded = load_workflow(folder());
  EXPECT_EQ(loaded.stages[0].id, "stg::01-a");
  EXPECT_EQ(loaded.stages[1].id, "stg::02-renamed");
  EXPECT_EQ(loaded.stages[2].id, "stg::03-c");
  EXPECT_FALSE(fs::exists(folder() / "stages" / "02-b.md"));
  EXPECT_TRUE(fs::exists(folder() / "stages" / "09-old.md.tmp"));
  EXPECT_TRUE(fs::exists(folder() / "stages" / "notes.txt"));
}

// Written without quotes, YAML could read these as other types: yes, no and on as booleans, null
// as nothing, 007 and 1.5 as numbers, 2024-01-02 as a date. A leading # would start a comment and
// "a: b.md" would become a mapping.
TEST_F(WorkflowIo, TextValuesThatLookLikeOtherTypesSurviveASave) {
  // The prompt begins with the marker that closes front matter; it must come back as text and not
  // as a second header.
  Stage stage = make_stage("yes", "---\nnot front matter\n");
  stage.goal = "2024-01-02";
  stage.operator_inputs = {{"", "code", "007", InputType::select, false, {"null", "1.5", "on"}}};
  stage.artifact_outputs = {"#notes.md", "a: b.md"};
  Workflow wf = make_workflow({stage});
  wf.name = "no";
  wf.description = "multi\nline: text";
  save_workflow(root(), wf);
  const Workflow loaded = load_workflow(folder());
  EXPECT_EQ(loaded.name, "no");
  EXPECT_EQ(loaded.description, "multi\nline: text");
  EXPECT_EQ(loaded.stages[0].name, "yes");
  EXPECT_EQ(loaded.stages[0].goal, "2024-01-02");
  EXPECT_EQ(loaded.stages[0].prompt, "---\nnot front matter");
  EXPECT_EQ(loaded.stages[0].operator_inputs[0].label, "007");
  EXPECT_EQ(loaded.stages[0].operator_inputs[0].options,
            (std::vector<std::string>{"null", "1.5", "on"}));
  EXPECT_EQ(loaded.stages[0].artifact_outputs, stage.artifact_outputs);
}

// The index gives just an id, a version and one stage, and the stage file has no name, so each
// value checked below shows which fallback applies.
TEST_F(WorkflowIo, MissingAndEmptyValuesTakeTheirDefaults) {
  write_folder("id: other-id\nschema_version: 0\nstages:\n- 01-x.md\n",
               {{"01-x.md", "---\noperator_inputs:\n- key: k\n  options: [a]\n  required: maybe\n"
                            "gate: 'no'\n---\nBody\n"}});
  const Workflow wf = load_workflow(folder());
  EXPECT_EQ(wf.id, "other-id");  // the file's id wins over the folder name
  EXPECT_EQ(wf.name, "other-id");
  // A version of 0 counts as empty and takes the default, whereas one that is not a number is an
  // error in the test of broken rules.
  EXPECT_EQ(wf.schema_version, 1);
  EXPECT_EQ(wf.capability_pack, CapabilityPack::documents);
  // With no date in the file, created is filled with a date and time, not a plain date.
  EXPECT_TRUE(std::holds_alternative<DateTime>(wf.created));
  const Stage& s = wf.stages.at(0);
  // Without a name of its own the stage takes its file name, less the extension.
  EXPECT_EQ(s.name, "01-x");
  EXPECT_TRUE(s.gate);  // any non-empty value is true
  EXPECT_EQ(s.operator_inputs[0].type, InputType::short_text);
  // "maybe" is text that is not empty, so it counts as true, just as 'no' does for gate.
  EXPECT_TRUE(s.operator_inputs[0].required);
  EXPECT_EQ(s.operator_inputs[0].options, std::vector<std::string>{"a"});
  EXPECT_EQ(s.prompt, "Body");
}

TEST_F(WorkflowIo, BrokenFoldersFailWithTheirMessages) {
  const std::string f = folder().string();
  const std::string stages = (folder() / "stages").string();
  EXPECT_EQ(load_error(root() / "nowhere"), "Not a workflow folder: " + (root() / "nowhere").string());
  fs::create_directories(folder());
  // The folder exists by now but has no index, which is a different fault from the missing folder
  // above.
  EXPECT_EQ(load_error(folder()), "Missing workflow.md in " + f);

  struct Case {
    std::string index;
    std::vector<std::pair<std::string, std::string>> stage_files;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"stages: [\n", {}, "Could not parse workflow.md in " + f + ": "},
      {"stages:\n- ../secret.md\n", {}, "workflow.md references missing stage file: " + stages + "/../secret.md"},
      {"stages:\n- gone.md\n", {}, "workflow.md references missing stage file: " + stages + "/gone.md"},
      {"stages:\n- 01-a.md\n", {{"01-a.md", "---\nname: [\n---\n"}},
       "Could not parse stage file " + stages + "/01-a.md: "},
      {"stages:\n- 01-a.md\n", {{"01-a.md", "---\nname: caf\xe9\n---\n"}},
       "Could not parse stage file " + stages + "/01-a.md: 'utf-8' codec can't decode byte 0xe9"},
      {"stages:\n- 01-a.md\n", {{"01-a.md", "---\noperator_inputs: text\n---\n"}},
       "operator_inputs must be a list in " + stages + "/01-a.md"},
      {"stages:\n- 01-a.md\n", {{"01-a.md", "---\noperator_inputs:\n- key: a\n- plain\n---\n"}},
       "operator_inputs[1] must be a mapping in " + stages + "/01-a.md"},
  };
  write_file(root() / "workflows" / "secret.md", "---\nname: secret\n---\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    write_folder(c.index, c.stage_files);
    // Compares no more than the length of the expected text, since a parser's own wording may
    // follow it.
    EXPECT_EQ(load_error(folder()).substr(0, c.message.size()), c.message);
  }
}

// These files are well-formed YAML, so the fault lies in a value. A plain date is refused for
// updated although created accepts one, and a list is no name.
TEST_F(WorkflowIo, BrokenRulesAreValidationErrors) {
  for (const std::string index :
       {"capability_pack: everything\n", "schema_version: many\n", "id: Upper\n",
        "updated: 2024-01-02\n", "name: [a, b]\n"}) {
    SCOPED_TRACE(index);
    write_folder(index);
    EXPECT_THROW(load_workflow(folder()), ValidationError);
  }
}

// One bad folder must not hide the good ones. The broken one fails on its pack and the empty one
// has no index, while .hidden would load and is left out for its name.
TEST_F(WorkflowIo, ListingSkipsWhatCannotBeLoaded) {
  // Nothing has been saved yet, so a missing workflows folder counts as an empty list.
  EXPECT_TRUE(list_workflows(root()).empty());
  save_workflow(root(), make_workflow({}));
  Workflow other = make_workflow({});
  other.id = "another";
  save_workflow(root(), other);
  write_file(root() / "workflows" / "broken" / "workflow.md", "---\ncapability_pack: x\n---\n");
  write_file(root() / "workflows" / ".hidden" / "workflow.md", "---\nid: hidden\n---\n");
  fs::create_directories(root() / "workflows" / "empty");
  write_file(root() / "workflows" / "file.md", "not a folder");

  const auto listed = list_workflows(root());
  ASSERT_EQ(listed.size(), 2u);
  // "another" was saved last but comes first, so the list is in order of name, not of saving.
  EXPECT_EQ(listed[0].id, "another");
  EXPECT_EQ(listed[1].id, "brief");
}

// The id becomes part of a path, so it is checked before files are touched: "../brief" would lead
// out of the workflows folder, and an empty id would mean that folder itself.
TEST_F(WorkflowIo, SaveAndDeleteCheckTheId) {
  Workflow wf = make_workflow({});
  wf.id = "Bad";
  EXPECT_EQ(error_message<WorkflowIOError>([&] { save_workflow(root(), wf); }),
            "Invalid workflow id (must be kebab-case): 'Bad'");
  save_workflow(root(), make_workflow({make_stage("A")}));
  // The last id holds a quote mark, which changes how it is quoted, so the message is built with
  // quote_value and not by hand.
  for (const std::string bad : {"Brief", "../brief", "", "it's"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(error_message<WorkflowIOError>([&] { delete_workflow(root(), bad, no_pins); }),
              "Invalid workflow id: " + orvik::core::quote_value(bad));
  }
  EXPECT_TRUE(fs::exists(folder() / "workflow.md"));
  // A valid id without a folder is no error, so deleting twice does no harm.
  EXPECT_NO_THROW(delete_workflow(root(), "missing", no_pins));
  delete_workflow(root(), "brief", no_pins);
  EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
