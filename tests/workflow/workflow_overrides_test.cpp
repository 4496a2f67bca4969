/*
 * Exercises the overlay file that adjusts a pinned workflow for one project: reading it for a
 * given pin, applying it, and saving or clearing one stage's entry. A typical test writes front
 * matter into a temporary root, loads it, applies it to a fixed sample and compares whole values,
 * so an unintended change in another field fails as well. Save and clear tests mostly compare the
 * exact file text, which also pins down key order and the body below the front matter. Warnings
 * are read back from a log capture, so a test that loops over cases has to empty it between
 * rounds.
 */
#include "workflow/workflow_overrides.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "core/logging.h"
#include "support/caught_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::workflow;
using namespace orvik::workflow::detail;
using orvik::core::Date;
using orvik::core::DateTime;
using orvik::core::InvalidInputError;
using orvik::core::List;
using orvik::core::LookupError;
using orvik::core::Mapping;
using orvik::core::ValidationError;
using orvik::core::Value;
using orvik::testing::error_message;
using orvik::testing::read_file;
using orvik::testing::write_file;

// Builds the base that patches are applied to. It returns a new value on each call, so a test can
// edit one copy into the expected result while another goes through apply. Intake fills its
// optional fields so a patch has something to replace or empty, and review sets its gate so that a
// patch to false shows.
Workflow sample_workflow() {
  Stage intake;
  intake.id = "stg::01-intake";
  intake.name = "Intake";
  intake.goal = "Understand the client";
  intake.prompt = "Ask about {{client}}.";
  // The order inside an entry is id, key, label, type, required, options; the expected lists
  // further down rely on the same order.
  intake.operator_inputs = {
      {"oi::01-intake::client", "client", "Client", InputType::short_text, true, {}}};
  intake.artifact_outputs = {"brief.md"};
  // Set here so that a patch of null has a value to remove.
  intake.capability_pack_override = "documents-with-web";
  Stage review;
  review.id = "stg::02-review";
  review.name = "Review";
  review.gate = true;

  Workflow wf;
  wf.id = "brief";
  wf.name = "Brief";
  wf.description = "Client brief";
  wf.created = Date{2024, 1, 2};
  wf.updated = DateTime{Date{2024, 1, 3}, 9, 30, 0};
  wf.stages = {intake, review};
  return wf;
}

// Gives each test its own temporary root and its own log capture. Helpers write overlays for pin
// v2, and tests that need another version write the file themselves.
class WorkflowOverrides : public orvik::testing::TempDirTest {
 protected:
  void reset_warnings() { capture_.clear(); }
  std::vector<std::string> warnings() const { return capture_.warnings(); }

  fs::path overlay() const { return root() / OVERRIDE_FILENAME; }

  // Writes an overlay made for v2 with `yaml` after its version line.
  void write_overlay(const std::string& yaml, const std::string& body = "") {
    // The closing dashes follow `yaml` directly, so it must be empty or end in a newline;
    // otherwise its last line would run into them.
    write_file(overlay(), "---\noverride_version: v2\n" + yaml + "---\n" + body);
  }

  // Replaces the overlay on disk, then runs it through the real loader instead of building
  // Overrides by hand, so YAML typing is part of what is tested. The file has just been written,
  // so value() has something to unwrap.
  Workflow load_and_apply(const std::string& yaml) {
    write_overlay(yaml);
    return apply(sample_workflow(), load_overrides(root(), "v2").value());
  }

 private:
  // GoogleTest constructs a new fixture object for each test, so a capture does not outlive its
  // test, but it does span the rounds of a loop inside one.
  orvik::testing::LogCapture capture_{"workflow_overrides"};
};

// --- Loading -----------------------------------------------------------------

TEST_F(WorkflowOverrides, LoadGivesNothingWithoutAnOverlayFile) {
  // No file is distinct from an overlay that holds just a version: that one loads as an Overrides
  // with two empty mappings.
  EXPECT_EQ(load_overrides(root(), "v2"), std::nullopt);
}

TEST_F(WorkflowOverrides, LoadKeepsMappingEntriesAndTreatsOtherKeysAsWorkflowFields) {
  // The workflow keys stand on both sides of `stages`, so position does not decide where they go.
  // The review entry is plain text instead of a mapping and is dropped without failing the load.
  write_file(overlay(),
             "---\nname: Custom\noverride_version: draft\nstages:\n"
             "  stg::01-intake:\n    goal: Sharper\n  stg::02-review: not a mapping\n"
             "schema_version: 3\n---\n");
  // The members are version, stage entries and workflow fields, in that order. The version is not
  // repeated among the workflow fields, and schema_version stays a number.
  const Overrides expected{"draft", Mapping{{"stg::01-intake", Mapping{{"goal", "Sharper"}}}},
                           Mapping{{"name", "Custom"}, {"schema_version", 3}}};
  EXPECT_EQ(load_overrides(root(), "draft"), expected);
}

TEST_F(WorkflowOverrides, LoadRejectsAMissingOrForeignVersion) {
  const std::string path = overlay().string();
  struct Case {
    std::string front_matter;
    std::string message;
    // True when the error must be the more specific mismatch type, which callers can also catch as
    // InvalidInputError.
    bool mismatch;
  };
  // The number 2 and null are reported just like an absent key, because neither is text. A version
  // that is text but differs from the pin, such as v1 or draft against v2, is a mismatch instead.
  const std::vector<Case> cases = {
      {"stages: {}\n", path + ": missing `override_version`", false},
      {"override_version: 2\n", path + ": missing `override_version`", false},
      {"override_version: null\n", path + ": missing `override_version`", false},
      {"override_version: v1\n", path + ": override_version='v1' != pinned_version='v2'", true},
      {"override_version: draft\n", path + ": override_version='draft' != pinned_version='v2'",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.front_matter);
    write_file(overlay(), "---\n" + c.front_matter + "---\n");
    try {
      load_overrides(root(), "v2");
      // This records a failure without throwing, so the loop goes on to the remaining cases.
      ADD_FAILURE() << "no error";
    } catch (const InvalidInputError& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(dynamic_cast<const OverrideVersionMismatchError*>(&e) != nullptr, c.mismatch);
    }
  }
}

TEST_F(WorkflowOverrides, LoadLetsTheReadersErrorThroughForANonUtf8Overlay) {
  // The byte E9 opens a three-byte sequence in UTF-8, and the newline after it cannot continue
  // one, so the text is invalid. The version matches the pin, which leaves the encoding as the
  // reason to fail.
  write_file(overlay(), "---\noverride_version: v2\nname: caf\xE9\n---\n");
  try {
    load_overrides(root(), "v2");
    ADD_FAILURE() << "no error";
  } catch (const InvalidInputError& e) {
    // Callers that handle a pin mismatch separately must not mistake an unreadable file for one.
    EXPECT_EQ(dynamic_cast<const OverrideVersionMismatchError*>(&e), nullptr);
  }
}

TEST_F(WorkflowOverrides, StagesWrittenAsAListGiveNoEntriesAndAClearLeavesThemAlone) {
  write_overlay("stages:\n- stg::01-intake\n");
  // The load_and_apply call below writes the same text again, so this snapshot is still valid when
  // the clear is checked.
  const std::string before = read_file(overlay());
  EXPECT_EQ(load_overrides(root(), "v2"), (Overrides{"v2", {}, {}}));
  EXPECT_EQ(load_and_apply("stages:\n- stg::01-intake\n"), sample_workflow());

  clear_override(root(), "stg::01-intake");
  // Clearing finds no mapping to remove an entry from, so it must neither rewrite nor delete the
  // file, even though the list names that very stage.
  EXPECT_EQ(read_file(overlay()), before);

  // Saving, unlike clearing, needs a mapping to write into: the list is replaced, and its old item
  // does not come back as an entry.
  save_override(root(), "v2", "stg::01-intake", Mapping{{"goal", "G"}});
  EXPECT_EQ(load_overrides(root(), "v2")->stages,
            (Mapping{{"stg::01-intake", Mapping{{"goal", "G"}}}}));
}

// --- Applying ----------------------------------------------------------------

TEST_F(WorkflowOverrides, AnOverlayWithOnlyTheVersionLeavesTheWorkflowUnchanged) {
  EXPECT_EQ(load_and_apply(""), sample_workflow());
  EXPECT_TRUE(warnings().empty());
}

TEST_F(WorkflowOverrides, AStagePatchReplacesEachNamedFieldWhole) {
  // Lists are swapped, not merged: `[notes.md, 7]` gives two strings, the second "7", and `[]`
  // drops brief.md. Null clears the pack override, while the number 5 becomes the text "5".
  const Workflow patched = load_and_apply(
      "stages:\n"
      "  stg::01-intake:\n"
      "    name: Kick-off\n    prompt: New prompt\n"
      "    artifact_inputs: [notes.md, 7]\n    artifact_outputs: []\n"
      "    capability_pack_override: null\n"
      "  stg::02-review:\n"
      "    gate: false\n    capability_pack_override: 5\n");

  // Starting from the full sample makes the comparison cover what the patch leaves out, such as
  // intake's goal and operator inputs.
  Workflow expected = sample_workflow();
  Stage& intake = expected.stages[0];
  intake.name = "Kick-off";
  intake.prompt = "New prompt";
  intake.artifact_inputs = {"notes.md", "7"};
  intake.artifact_outputs = {};
  // The patch names this key with null, which means no override; leaving the key out would have
  // kept documents-with-web.
  intake.capability_pack_override = std::nullopt;
  expected.stages[1].gate = false;
  expected.stages[1].capability_pack_override = "5";
  EXPECT_EQ(patched, expected);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(WorkflowOverrides, UnknownOrMistypedStageKeysAreSkippedWithAWarning) {
  struct Case {
    std::string patch;
    std::string key;
  };
  // The quotes make 'yes' text, so it does not pass as a boolean gate. A stage name must already
  // be text, so 5 is refused, although a number is converted in artifact lists and in the pack
  // override. The id is treated like an unknown key, so a patch cannot change which stage it
  // belongs to.
  const std::vector<Case> cases = {
      {"gate: 'yes'", "gate"},
      {"prompt: {text: x}", "prompt"},
      {"name: 5", "name"},
      {"operator_inputs: client", "operator_inputs"},
      {"artifact_inputs: a.md", "artifact_inputs"},
      {"id: stg::09-other", "id"},
      {"colour: red", "colour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    // Without this, the second round would still hold the first round's warning and the
    // one-element comparison would fail.
    reset_warnings();
    EXPECT_EQ(load_and_apply("stages:\n  stg::02-review:\n    " + c.patch + "\n"),
              sample_workflow());
    // Comparing the whole list also proves that one bad key gives exactly one warning.
    EXPECT_EQ(warnings(), std::vector<std::string>{"Ignoring unknown / mistyped override key '" +
                                                   c.key + "' on stg::02-review"});
  }
}

TEST_F(WorkflowOverrides, PatchedOperatorInputsReplaceTheWholeList) {
  struct Case {
    std::string inputs;
    std::vector<OperatorInput> expected;
  };
  // With just a key, id and label fall back to it, the type to short_text and required to false;
  // explicit nulls give the same result. In the last case the quoted 'no' is text, not a boolean,
  // and comes out as required = true, while the option 2 becomes "2". The block lists start with a
  // newline because the text is appended after `operator_inputs:`.
  const std::vector<Case> cases = {
      {"[]", {}},
      {"\n    - key: client", {{"client", "client", "client", InputType::short_text, false, {}}}},
      {"\n    - {key: client, id: null, label: null, type: null, options: null}",
       {{"client", "client", "client", InputType::short_text, false, {}}}},
      {"\n    - {key: tone, id: x1, label: Tone, type: select, required: 'no', options: [a, 2]}"
       "\n    - {key: notes, type: long_text, required: false}",
       {{"x1", "tone", "Tone", InputType::select, true, {"a", "2"}},
        {"notes", "notes", "notes", InputType::long_text, false, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inputs);
    const Workflow patched =
        load_and_apply("stages:\n  stg::01-intake:\n    operator_inputs: " + c.inputs + "\n");
    EXPECT_EQ(patched.stages[0].operator_inputs, c.expected);
  }
}

TEST_F(WorkflowOverrides, AnInputOfAnUnknownTypeMakesTheApplyFail) {
  write_overlay(
      "stages:\n  stg::01-intake:\n    operator_inputs:\n    - {key: client, type: dropdown}\n");
  // Loading stands outside the throw check: the overlay loads without complaint, and the unknown
  // type is found when it is applied. A bad entry inside a well-formed list stops the apply,
  // whereas a mistyped stage key is merely skipped.
  const Overrides overrides = load_overrides(root(), "v2").value();
  EXPECT_THROW(apply(sample_workflow(), overrides), ValidationError);
}

// Calls the converter directly to tell its three failures apart: an entry that is not a mapping, a
// mapping without a key, and a mapping whose values do not validate.
TEST(ToOperatorInput, RejectsMalformedEntries) {
  const std::string_view kInvalid = "invalid input", kLookup = "lookup", kValidation = "validation";
  struct Case {
    Value entry;
    std::string_view kind;
    std::string detail;  // the message, or the failing field of a validation error
  };
  // A key that is present but null fails validation, while an absent one is a lookup error.
  // "Client" fails because of its capital letter, and options given as "a, b" are refused, not
  // split at the comma.
  const std::vector<Case> cases = {
      {Value("client"), kInvalid, "operator_inputs entry must be a dict, got str"},
      {Value(List{Value("client")}), kInvalid, "operator_inputs entry must be a dict, got list"},
      {Value(), kInvalid, "operator_inputs entry must be a dict, got NoneType"},
      {Value(Mapping{{"label", "Client"}}), kLookup, "'key'"},
      {Value(Mapping{{"key", "client"}, {"type", "dropdown"}}), kValidation, "type"},
      {Value(Mapping{{"key", "Client"}}), kValidation, "key"},
      {Value(Mapping{{"key", nullptr}}), kValidation, "key"},
      {Value(Mapping{{"key", "client"}, {"options", "a, b"}}), kValidation, "options"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.detail);
    // Handlers are tried from top to bottom, and each compares the kind, so an error that lands in
    // the wrong one fails the case.
    try {
      _to_operator_input(c.entry);
      ADD_FAILURE() << "no error";
    } catch (const ValidationError& e) {
      EXPECT_EQ(c.kind, kValidation);
      // Guards the index below. A failed ASSERT returns from the test body, so the later cases
      // would not run.
      ASSERT_EQ(e.issues().size(), 1u);
      EXPECT_EQ(e.issues()[0].location, c.detail);
    } catch (const LookupError& e) {
      EXPECT_EQ(c.kind, kLookup);
      EXPECT_EQ(e.key(), "key");
      EXPECT_EQ(e.what(), c.detail);
    } catch (const InvalidInputError& e) {
      EXPECT_EQ(c.kind, kInvalid);
      EXPECT_EQ(e.what(), c.detail);
    }
  }
}

TEST_F(WorkflowOverrides, AnEntryForAnUnknownStageIsReportedAndChangesNothing) {
  // An overlay may still name a stage that the workflow lacks; that costs a warning, and the rest
  // of the apply goes on.
  EXPECT_EQ(load_and_apply("stages:\n  stg::07-gone:\n    goal: Lost\n"), sample_workflow());
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "Overlay references unknown stage stg::07-gone in workflow brief "
                            "\u2014 ignored"});
}

TEST_F(WorkflowOverrides, OnlyNameDescriptionAndCapabilityPackTakeEffectAtWorkflowLevel) {
  // At this level the number 42 is accepted and turned into text, unlike a stage's name.
  // schema_version and id are left out of the result, and, as the last check shows, without a
  // warning.
  const Workflow patched = load_and_apply(
      "capability_pack: documents-with-code\nschema_version: 7\nname: 42\n"
      "description: Local variant\nid: other\n");
  Workflow expected = sample_workflow();
  expected.capability_pack = CapabilityPack::documents_with_code;
  expected.name = "42";
  expected.description = "Local variant";
  EXPECT_EQ(patched, expected);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(WorkflowOverrides, AWorkflowLevelPackOutsideTheKnownPacksIsSkippedWithAWarning) {
  // The workflow's pack is one of a fixed set of values, so unknown text has nothing to map to. A
  // stage's override is kept as text, which is why "5" passes there.
  EXPECT_EQ(load_and_apply("capability_pack: everything\n"), sample_workflow());
  EXPECT_EQ(warnings(), std::vector<std::string>{"Ignoring overlay capability_pack 'everything' "
                                                 "on workflow brief: not a capability pack"});
}

// --- Saving and clearing -----------------------------------------------------

TEST_F(WorkflowOverrides, SaveCreatesAFileWithTheVersionThenTheEntries) {
  const Mapping fields{{"goal", "Sharper"},
                       {"operator_inputs", List{Value(Mapping{{"key", "client"}})}}};
  save_override(root(), "v2", "stg::01-intake", fields);
  // Pins the written form: version first, then stages, with list items level with their key.
  EXPECT_EQ(read_file(overlay()),
            "---\noverride_version: v2\nstages:\n  stg::01-intake:\n    goal: Sharper\n"
            "    operator_inputs:\n    - key: client\n---\n");
  // Reading the file back must give the same fields, nested list included.
  EXPECT_EQ(load_overrides(root(), "v2")->stages, (Mapping{{"stg::01-intake", fields}}));
}

TEST_F(WorkflowOverrides, SavingAStageTwiceKeepsOnlyTheSecondFields) {
  // The second save of intake replaces its entry, so goal and gate disappear instead of being
  // merged with prompt. The entry for the other stage, saved in between, must survive.
  save_override(root(), "v2", "stg::01-intake", Mapping{{"goal", "First"}, {"gate", true}});
  save_override(root(), "v2", "stg::02-review", Mapping{{"gate", false}});
  save_override(root(), "v2", "stg::01-intake", Mapping{{"prompt", "Second"}});
  EXPECT_EQ(load_overrides(root(), "v2")->stages,
            (Mapping{{"stg::01-intake", Mapping{{"prompt", "Second"}}},
                     {"stg::02-review", Mapping{{"gate", false}}}}));
}

TEST_F(WorkflowOverrides, SaveRefusesAnOverlayMadeForAnotherPinAndWritesNothing) {
  const std::string path = overlay().string();
  // An overlay without a version counts as a mismatch here and is shown as null, whereas loading
  // reports it as missing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"override_version: v1\nstages:\n  stg::01-intake:\n    goal: Old\n",
       path + ": override_version='v1' != pinned_version='v2'"},
      {"name: Custom\n", path + ": override_version=null != pinned_version='v2'"},
  };
  for (const auto& [front_matter, message] : cases) {
    SCOPED_TRACE(front_matter);
    // The body is included so that the comparison after the refused save covers the text below the
    // front matter too.
    const std::string before = "---\n" + front_matter + "---\n\nNotes.\n";
    write_file(overlay(), before);
    EXPECT_EQ(error_message<OverrideVersionMismatchError>([&] {
                save_override(root(), "v2", "stg::01-intake", Mapping{{"goal", "New"}});
              }),
              message);
    EXPECT_EQ(read_file(overlay()), before);
  }
}

TEST_F(WorkflowOverrides, ClearingRemovesTheEntryAndTheFileOnceNothingIsLeft) {
  struct Case {
    std::string before;
    std::optional<std::string> after;  // nothing: the file is gone
  };
  // The file goes when just the version would remain. A leftover workflow key keeps it, with
  // `stages: {}`. The v1 case shows that clearing takes no pin and works on an overlay made for
  // another version. An empty stage list also counts as nothing left, unlike the list with an item
  // tested earlier.
  const std::vector<Case> cases = {
      {"---\noverride_version: v2\nstages:\n  stg::01-intake:\n    goal: G\n---\n", std::nullopt},
      {"---\noverride_version: v2\nstages:\n  stg::01-intake:\n    goal: G\nname: Custom\n---\n",
       "---\noverride_version: v2\nstages: {}\nname: Custom\n---\n"},
      {"---\noverride_version: v1\nstages:\n  stg::01-intake:\n    goal: G\n"
       "  stg::02-review:\n    gate: false\n---\n",
       "---\noverride_version: v1\nstages:\n  stg::02-review:\n    gate: false\n---\n"},
      {"---\noverride_version: v2\nstages: []\n---\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    write_file(overlay(), c.before);
    clear_override(root(), "stg::01-intake");
    if (c.after) {
      EXPECT_EQ(read_file(overlay()), *c.after);
    } else {
      EXPECT_FALSE(fs::exists(overlay()));
    }
  }
}

TEST_F(WorkflowOverrides, ClearingWithoutAnOverlayFileDoesNothing) {
  clear_override(root(), "stg::01-intake");
  // Checking the root, not just the overlay path, shows that nothing else was created either.
  EXPECT_TRUE(fs::is_empty(root()));
}

TEST_F(WorkflowOverrides, ABodyTypedBelowTheFrontMatterSurvivesSavesAndClears) {
  const std::string body = "Why this project differs:\n\n- the client wants it shorter\n";
  // The extra newline is the blank line between front matter and body, which must come through
  // unchanged as well.
  write_overlay("stages: {}\n", "\n" + body);
  save_override(root(), "v2", "stg::01-intake", Mapping{{"goal", "G"}});
  EXPECT_EQ(read_file(overlay()),
            "---\noverride_version: v2\nstages:\n  stg::01-intake:\n    goal: G\n---\n\n" + body);

  // The last entry goes, but the file stays because deleting it would lose the text.
  clear_override(root(), "stg::01-intake");
  EXPECT_EQ(read_file(overlay()), "---\noverride_version: v2\nstages: {}\n---\n\n" + body);
}

}  // namespace
