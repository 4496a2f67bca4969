/*
 * Checks the one-time move of a project from its own workflow snapshot to a reference pinned to a
 * version of a central workflow. The fixture tests write an index with a legacy reference and a
 * snapshot folder, run the migration, and read back the reference, the overlay, the central
 * versions and what is left of the snapshot. Certain stage fields that differ from the pinned
 * version go to the overlay. The central version and the overlay are written before the reference,
 * and the snapshot outlives a failed reference write, so a broken-off run can be repeated.
 */
#include "project/legacy_migration.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>

#include "project/project_model.h"
#include "project/project_workflow.h"
#include "support/caught_error.h"
#include "support/log_capture.h"
#include "support/sample_workflow.h"
#include "support/temp_dir.h"
#include "workflow/playbook_ingest.h"
#include "workflow/playbook_loader.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::List;
using orvik::core::Mapping;
using orvik::project::migrate_legacy_project;
using orvik::testing::read_file;
using orvik::testing::write_file;
using orvik::workflow::InputType;
using orvik::workflow::OperatorInput;
using orvik::workflow::Workflow;

// These must equal the ids that the sample workflow gives its two stages, as they are the keys of
// the expected overlays.
const std::string kIntake = "stg::01-intake";
const std::string kDraft = "stg::02-draft";

// Each call gives a new value, so a central draft and a snapshot start out equal and a test's
// edits are the only differences.
Workflow acme() {
  return orvik::testing::sample_workflow("acme", "Acme Flow", {"Intake", "Draft"});
}

// The project lies inside the vault, so removing the vault clears the project and the central
// workflow together, while removing the project keeps the published versions.
class LegacyMigration : public orvik::testing::TempDirTest {
 protected:
  fs::path vault() const { return root() / "vault"; }
  fs::path skills() const { return root() / "skills"; }
  fs::path repo() const { return root() / "lorebank"; }
  fs::path project() const { return vault() / "projects" / "old"; }
  fs::path central() const { return vault() / "workflows" / "acme"; }
  fs::path snapshot_dir() const { return project() / "workflow"; }

  // The reference line brings its own line break, and an empty string leaves the key out
  // altogether. The phase is the second stage, which the event log test relies on.
  void write_index(const std::string& ref_line) const {
    write_file(project() / "index.md",
               "---\ntags: [ai-translator-project]\nclient: Old Client\nphase: " + kDraft +
                   "\nphase_entered: 2024-05-01\n" + ref_line + "---\n# Old Client\n");
  }
  void write_snapshot(const Workflow& snapshot) const {
    orvik::workflow::write_workflow_folder(snapshot_dir(), snapshot);
  }
  // Each call saves the draft and then publishes it, so a second call with a changed workflow adds
  // v2 beside v1.
  void publish_central(const Workflow& workflow) const {
    orvik::workflow::save_workflow(vault(), workflow);
    orvik::workflow::publish(central());
  }
  bool migrate() const { return migrate_legacy_project(project(), vault(), skills(), repo()); }
  std::string ref() const { return orvik::project::read_project(project()).workflow_ref.value_or(""); }
  // No value means that there is no overlay to load, which differs from an overlay without stages.
  // The version must be the one the project is pinned to, so the test that pins v2 passes "v2".
  std::optional<Mapping> overlay_stages(const std::string& version = "v1") const {
    const auto overrides = orvik::workflow::load_overrides(project(), version);
    if (!overrides) return std::nullopt;
    return overrides->stages;
  }
};

// The key "tone" gives the id "oi::02-draft::tone" and the label "Label tone". The id names the
// second stage, so use this for that stage's inputs.
OperatorInput input(const std::string& key, InputType type = InputType::short_text,
                    std::vector<std::string> options = {}) {
  return OperatorInput{"oi::02-draft::" + key, key, "Label " + key, type, false, std::move(options)};
}

// The overlay's form of what input() builds: the type is text and the id is left out. Keep the
// label and the required flag in step with input().
Mapping input_entry(const std::string& key, const std::string& type, List options = {}) {
  return Mapping{{"key", key}, {"label", "Label " + key}, {"type", type}, {"required", false},
                 {"options", std::move(options)}};
}

TEST_F(LegacyMigration, BuilderSnapshotsBecomeAVersionPinWithTheirStageDifferencesAsOverrides) {
  struct Case {
    const char* name;
    // Changes the central draft (published afterwards unless `publish` is off)
    // and the project's snapshot.
    std::function<void(Workflow& central, Workflow& snapshot)> edit;
    std::optional<Mapping> overlay;  // the overlay's stages; none: no overlay file
    std::vector<std::string> versions = {"v1"};
    bool central_exists = true;
    int extra_publishes = 0;
  };
  // Each row edits the central draft, the snapshot or both before anything is written. A row
  // without an overlay expects no overlay file at all, even where the snapshot does differ.
  const Case cases[] = {
      {"snapshot equal to v1", [](Workflow&, Workflow&) {}, std::nullopt},
      {"edited prompt and an extra input on the second stage",
       [](Workflow&, Workflow& snapshot) {
         snapshot.stages[1].prompt = "A sharper prompt.";
         snapshot.stages[1].operator_inputs = {input("tone", InputType::select, {"dry", "warm"})};
       },
       Mapping{{kDraft, Mapping{{"prompt", "A sharper prompt."},
                                {"operator_inputs", List{input_entry("tone", "select", List{"dry", "warm"})}}}}}},
      {"goal and name alone differ",
       [](Workflow&, Workflow& snapshot) {
         // Neither a stage's goal, its capability pack nor the workflow's name is carried over, so
         // the project takes these from v1 after the migration.
         snapshot.stages[0].goal = "Another goal";
         snapshot.stages[1].capability_pack_override = "documents-with-web";
         snapshot.name = "Renamed";
       },
       std::nullopt},
      {"artifacts and gate differ, fields in a fixed order",
       [](Workflow&, Workflow& snapshot) {
         // Set here in the reverse of the order in which the expected overlay lists them.
         snapshot.stages[0].gate = true;
         snapshot.stages[0].artifact_outputs = {"brief.md", "notes.md"};
         snapshot.stages[0].artifact_inputs = {"request.md"};
       },
       Mapping{{kIntake, Mapping{{"artifact_inputs", List{"request.md"}},
                                 {"artifact_outputs", List{"brief.md", "notes.md"}},
                                 {"gate", true}}}}},
      {"inputs compared field by field",
       [](Workflow& central, Workflow& snapshot) {
         // The two inputs differ in type alone, which is enough to send the stage's input list to
         // the overlay.
         central.stages[1].operator_inputs = {input("tone")};
         snapshot.stages[1].operator_inputs = {input("tone", InputType::long_text)};
       },
       Mapping{{kDraft, Mapping{{"operator_inputs", List{input_entry("tone", "long_text")}}}}}},
      {"a stage unknown to v1 is dropped",
       [](Workflow&, Workflow& snapshot) {
         // The added stage's prompt must not reach the overlay, and the project still runs two
         // stages.
         auto extra = acme().stages[1];
         extra.name = "Review";
         extra.prompt = "Review it.";
         snapshot.stages.push_back(extra);
       },
       std::nullopt},
      {"a stage the snapshot lacks stays in effect",
       [](Workflow&, Workflow& snapshot) { snapshot.stages.pop_back(); }, std::nullopt},
      {"no central workflow: the snapshot is adopted",
       [](Workflow&, Workflow& snapshot) { snapshot.stages[0].prompt = "Adopted prompt."; }, std::nullopt,
       {"v1"}, false},
      {"later versions exist: still pinned to v1",
       [](Workflow&, Workflow& snapshot) { snapshot.stages[0].prompt = "Old edit."; },
       Mapping{{kIntake, Mapping{{"prompt", "Old edit."}}}}, {"v1", "v2", "v3", "v4"}, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(vault());
    Workflow central_draft = acme();
    Workflow snapshot = acme();
    c.edit(central_draft, snapshot);
    if (c.central_exists) publish_central(central_draft);
    for (int i = 0; i < c.extra_publishes; ++i) {
      // Changes the draft before each publish, so the versions differ: v4's goal is "Do Intake
      // again again again". The check for "Do Intake" below thus shows that the project runs v1.
      central_draft.stages[0].goal += " again";
      orvik::workflow::save_workflow(vault(), central_draft);
      orvik::workflow::publish(central());
    }
    write_index("workflow_ref: builder:acme\n");
    write_snapshot(snapshot);

    ASSERT_TRUE(migrate());
    EXPECT_EQ(ref(), "acme@v1");
    EXPECT_EQ(overlay_stages(), c.overlay);
    EXPECT_EQ(orvik::workflow::list_versions(central()), c.versions);
    EXPECT_FALSE(fs::exists(snapshot_dir()));
    // The project runs v1 as patched: a matched stage's prompt is the snapshot's.
    const Workflow runs = orvik::project::load_for_project(project(), vault());
    // Stops here if a stage is missing, before the lines below index the list.
    ASSERT_EQ(runs.stages.size(), 2u);
    EXPECT_EQ(runs.stages[0].goal, "Do Intake");
    // Only the first stage is compared, as it is present in every row's snapshot, even the one
    // that drops its last stage.
    EXPECT_EQ(runs.stages[0].prompt, snapshot.stages[0].prompt);
    // Done once: the next call has nothing to migrate.
    EXPECT_FALSE(migrate());
  }
}

TEST_F(LegacyMigration, AProjectThatIsNotLegacyOrHasNoReadableSnapshotIsLeftAlone) {
  publish_central(acme());
  struct Case {
    const char* ref_line;
    bool snapshot;
    bool broken_snapshot;
    const char* warning;  // empty: none
  };
  // Pinned, draft, absent, empty and malformed references are all passed over quietly, even with a
  // snapshot there. So is a legacy reference without a snapshot; only a snapshot that cannot be
  // read gives a warning.
  const Case cases[] = {
      {"workflow_ref: acme@v1\n", true, false, ""},
      {"workflow_ref: acme@draft\n", true, false, ""},
      {"", true, false, ""},
      {"workflow_ref: ''\n", true, false, ""},
      {"workflow_ref: not a ref\n", true, false, ""},
      {"workflow_ref: builder:acme\n", false, false, ""},
      {"workflow_ref: builder:acme\n", true, true, "Legacy snapshot at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref_line);
    fs::remove_all(project());
    write_index(c.ref_line);
    if (c.snapshot) write_snapshot(acme());
    // Takes out the snapshot's main file but leaves its folder, so the snapshot is found and then
    // fails to load. The folder must still be there afterwards.
    if (c.broken_snapshot) fs::remove(snapshot_dir() / "workflow.md");
    const std::string index_before = read_file(project() / "index.md");
    // Made anew in each round and before the migration runs, so it holds the warnings of this row
    // only.
    orvik::testing::LogCapture log("legacy_migration");

    EXPECT_FALSE(migrate());
    EXPECT_EQ(read_file(project() / "index.md"), index_before);
    EXPECT_FALSE(fs::exists(project() / "events.md"));
    EXPECT_EQ(fs::exists(snapshot_dir()), c.snapshot);
    const auto warnings = log.warnings();
    // The table's text only tells whether a warning is due; the full message is built below, since
    // it holds the temporary path.
    if (*c.warning == '\0') {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], "Legacy snapshot at " + snapshot_dir().string() +
                                 " is unreadable; aborting migration");
    }
  }
  // Asking about a project that does not exist gives no reference instead of an error.
  EXPECT_EQ(orvik::project::legacy_ref_of(root() / "missing"), std::nullopt);
}

TEST_F(LegacyMigration, TheEventLogGetsOneLineCreatingTheFileWithItsHeadingWhenNeeded) {
  publish_central(acme());
  // The entry names the current phase as both source and target, as migrating moves the project to
  // no other stage. The stage id goes into the pattern unescaped, which works while it holds no
  // special characters.
  const std::regex line("- \\*\\*\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\*\\* \u00b7 " + kDraft + " \u2192 " +
                        kDraft + " \u00b7 system \u00b7 migrated_to_central_workflow \u2192 acme@v1\n");
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing log" : "no log");
    // Clears the log of the round before, but the central workflow stays, so both rounds pin the
    // same v1.
    fs::remove_all(project());
    write_index("workflow_ref: builder:acme\n");
    write_snapshot(acme());
    const std::string earlier = "# Events \u2014 Old Client\n\n- **2024-01-01T00:00:00Z** \u00b7 a \u2192 b \u00b7 X \u00b7 y\n";
    if (existing) write_file(project() / "events.md", earlier);

    ASSERT_TRUE(migrate());
    const std::string log = read_file(project() / "events.md");
    const std::string head = existing ? earlier : "# Events \u2014 Old Client\n\n";
    // Must stop the test on failure: a log shorter than the heading would make the substr below
    // throw.
    ASSERT_EQ(log.substr(0, head.size()), head);
    // The pattern has to match all that follows the heading or the earlier log, so a second entry
    // would fail too.
    EXPECT_TRUE(std::regex_match(log.substr(head.size()), line)) << log;
    // The phase is left as it was.
    EXPECT_EQ(orvik::project::read_project(project()).phase, kDraft);
  }
}

TEST_F(LegacyMigration, AWorkflowWithoutAVersionIsPublishedBeforeThePin) {
  // Saves a draft without publishing it. The migration has to publish that draft, not the
  // snapshot, as v1, which is why the edited prompt ends up in the overlay.
  orvik::workflow::save_workflow(vault(), acme());
  write_index("workflow_ref: builder:acme\n");
  auto snapshot = acme();
  snapshot.stages[1].prompt = "Edited.";
  write_snapshot(snapshot);

  ASSERT_TRUE(migrate());
  EXPECT_EQ(orvik::workflow::list_versions(central()), std::vector<std::string>{"v1"});
  EXPECT_EQ(ref(), "acme@v1");
  EXPECT_EQ(overlay_stages(), (Mapping{{kDraft, Mapping{{"prompt", "Edited."}}}}));
}

TEST_F(LegacyMigration, ACentralWorkflowWhoseV1WasDeletedPinsItsLowestVersion) {
  publish_central(acme());
  auto second = acme();
  second.stages[0].goal = "Second goal";
  publish_central(second);
  // The callback returns an empty list, and the deletion goes through, leaving v2 as the only
  // version.
  orvik::workflow::delete_version(central(), "v1", [](const std::string&, const std::string&) {
    return std::vector<std::string>{};
  });
  write_index("workflow_ref: builder:acme\n");
  auto snapshot = acme();
  snapshot.stages[1].prompt = "Edited.";
  write_snapshot(snapshot);

  ASSERT_TRUE(migrate());
  EXPECT_EQ(ref(), "acme@v2");
  // Only the prompt is listed, though the snapshot's first goal also differs from v2's "Second
  // goal", because goals are not carried over.
  EXPECT_EQ(overlay_stages("v2"), (Mapping{{kDraft, Mapping{{"prompt", "Edited."}}}}));
}

TEST_F(LegacyMigration, AWriteFailingMidwayLeavesALegacyProjectThatTheNextAttemptMigrates) {
  orvik::workflow::save_workflow(vault(), acme());
  write_index("workflow_ref: builder:acme\n");
  auto snapshot = acme();
  snapshot.stages[0].prompt = "Kept edit.";
  write_snapshot(snapshot);
  // The index's temporary sibling cannot be created: the central workflow's
  // v1 and the overlay are written, the reference is not.
  fs::create_directories(project() / "index.md.tmp");

  EXPECT_THROW(migrate(), std::exception);
  // The legacy reference is what marks the project as still to be migrated, so it has to survive
  // the failure along with the snapshot.
  EXPECT_EQ(ref(), "builder:acme");
  EXPECT_TRUE(fs::is_directory(snapshot_dir()));
  EXPECT_FALSE(fs::exists(project() / "events.md"));
  EXPECT_TRUE(fs::exists(project() / orvik::workflow::OVERRIDE_FILENAME));
  EXPECT_EQ(orvik::project::legacy_ref_of(project())->legacy_source, "builder");

  // Removes the empty folder that blocked the write, so the second attempt can finish.
  fs::remove(project() / "index.md.tmp");
  ASSERT_TRUE(migrate());
  EXPECT_EQ(ref(), "acme@v1");
  // The second attempt uses the v1 that the first one published; publishing again would add v2
  // here.
  EXPECT_EQ(orvik::workflow::list_versions(central()), std::vector<std::string>{"v1"});
  EXPECT_EQ(overlay_stages(), (Mapping{{kIntake, Mapping{{"prompt", "Kept edit."}}}}));
  EXPECT_FALSE(fs::exists(snapshot_dir()));
}

// Adds a prompt file and installable playbook skills to the legacy project, for references of the
// form "playbook:brief".
class PlaybookMigration : public LegacyMigration {
 protected:
  void SetUp() override {
    // The headings and the prompt references in install() belong together: "## 1. Intake" is
    // reached as "#1-intake", so changing one means changing the other.
    write_file(repo() / "claude-ai" / "prompts.md", "# Prompts\n## 1. Intake\nAsk.\n## 2. Draft\nWrite.\n");
  }
  // Folder and name are separate, so a test can show which one is matched: the reference
  // "playbook:brief" finds the name "playbook-brief" in the folder "playbook-c-brief".
  void install(const std::string& folder, const std::string& name) const {
    write_file(skills() / folder / "SKILL.md",
               "---\nname: " + name +
                   "\ndescription: d\nworkflow_schema_version: 1\nworkflow:\n  stages:\n"
                   "    - id: intake\n      title: Intake\n      input: ''\n      output: intake.md\n"
                   "      prompt_ref: claude-ai/prompts.md#1-intake\n"
                   "    - id: draft\n      title: Draft\n      input: intake.md\n      output: draft.md\n"
                   "      prompt_ref: claude-ai/prompts.md#2-draft\n---\n");
  }
};

TEST_F(PlaybookMigration, TheMatchingPlaybookIsIngestedAndPublishedSkippingBrokenOnes) {
  // The list in the front matter is never closed, so this skill cannot be parsed. It must not keep
  // the matching playbook from being found.
  write_file(skills() / "playbook-a-broken" / "SKILL.md", "---\nname: [\n---\n");
  install("playbook-b-other", "playbook-other");
  install("playbook-c-brief", "playbook-brief");
  write_index("workflow_ref: playbook:brief\n");
  // The snapshot is built from the same playbook that the migration ingests, so the prompt edited
  // below is the only difference and the overlay must hold nothing else.
  const Workflow ingested = orvik::workflow::resolve_to_workflow(
      orvik::workflow::load_playbook(skills() / "playbook-c-brief" / "SKILL.md"), repo());
  auto snapshot = ingested;
  snapshot.stages[1].prompt = "Project's own draft prompt.";
  write_snapshot(snapshot);

  ASSERT_TRUE(migrate());
  EXPECT_EQ(ref(), "brief@v1");
  // A playbook that loads but does not match must not be ingested along the way.
  EXPECT_FALSE(fs::exists(vault() / "workflows" / "other"));
  EXPECT_EQ(orvik::workflow::list_versions(vault() / "workflows" / "brief"), std::vector<std::string>{"v1"});
  const auto overrides = orvik::workflow::load_overrides(project(), "v1");
  ASSERT_TRUE(overrides);
  EXPECT_EQ(overrides->stages,
            (Mapping{{ingested.stages[1].id, Mapping{{"prompt", "Project's own draft prompt."}}}}));
}

TEST_F(PlaybookMigration, AnExistingCentralWorkflowIsUsedAndNoMatchingSkillIsARefError) {
  // An unpublished central workflow of that id wins over any skill.
  orvik::workflow::save_workflow(vault(), acme());
  install("playbook-acme", "playbook-acme");
  write_index("workflow_ref: playbook:acme\n");
  write_snapshot(acme());
  ASSERT_TRUE(migrate());
  EXPECT_EQ(ref(), "acme@v1");
  EXPECT_EQ(orvik::workflow::list_versions(central()), std::vector<std::string>{"v1"});

  // The earlier migration already changed this project, so the second half starts from a new one
  // whose reference matches no installed skill.
  fs::remove_all(project());
  write_index("workflow_ref: playbook:ghost\n");
  write_snapshot(acme());
  // Unlike an unreadable snapshot, which only logs a warning and returns false, a playbook that
  // cannot be found throws. The project keeps its reference and its snapshot.
  const std::string message = orvik::testing::error_message<orvik::workflow::WorkflowRefError>([&] { migrate(); });
  EXPECT_EQ(message, "Cannot migrate playbook 'ghost': no matching skill found in " + skills().string());
  EXPECT_EQ(ref(), "playbook:ghost");
  EXPECT_TRUE(fs::is_directory(snapshot_dir()));
}

TEST(PlaybookRefId, DropsOneLeadingPrefixOnly) {
  // The prefix is matched by case and only at the start, and it is dropped once:
  // "playbook-playbook-x" gives "playbook-x". A name that is nothing but the prefix gives an empty
  // id.
  const std::pair<const char*, const char*> cases[] = {
      {"playbook-client-brief", "client-brief"},
      {"client-brief", "client-brief"},
      {"playbook-playbook-x", "playbook-x"},
      {"my-playbook-x", "my-playbook-x"},
      {"playbook-", ""},
      {"Playbook-x", "Playbook-x"},
  };
  for (const auto& [name, id] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(orvik::project::playbook_ref_id(name), id);
  }
}

}  // namespace
