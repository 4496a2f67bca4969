/*
 * Checks the steps around moving a project to another workflow version: comparing two versions,
 * finding overlay entries that the target has no stage for, and changing the version written in
 * the overlay. The comparison runs on workflows built in memory and matches stages by id, so the
 * helpers set ids by hand. The overlay tests work on a real file in a temporary root and compare
 * its exact text.
 */
#include "workflow/workflow_upgrade.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/sample_workflow.h"
#include "support/temp_dir.h"
#include "workflow/workflow_overrides.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::testing::read_file;
using orvik::testing::write_file;
using namespace orvik::workflow;

// Stage ids as loading would give them: stg::<two digits>-<name>.
Workflow with_ids(Workflow workflow, const std::vector<std::string>& stems) {
  // Sets ids by position, so there must be no more stems than stages. "01-intake" becomes
  // stg::01-intake.
  for (std::size_t i = 0; i < stems.size(); ++i) workflow.stages[i].id = "stg::" + stems[i];
  return workflow;
}

// Each call builds a separate workflow, so editing the target leaves the base of the comparison as
// it was.
Workflow three_stages() {
  return with_ids(orvik::testing::sample_workflow("acme", "Acme", {"Intake", "Draft", "Review"}),
                  {"01-intake", "02-draft", "03-review"});
}

TEST(DiffVersions, ListsAddedThenRemovedThenModifiedStagesEachSortedById) {
  struct Case {
    const char* name;
    // Edits just the target; the base is always the unedited three stages.
    std::function<void(Workflow& target)> edit;
    std::vector<StageChange> expected;
  };
  const Case cases[] = {
      {"same version", [](Workflow&) {}, {}},
      {"name, gate and capability pack are not compared",
       [](Workflow& target) {
         // Each edit touches a different stage, so if one of these fields were compared, the
         // reported id would show which.
         target.stages[0].name = "Renamed";
         target.stages[1].gate = true;
         target.stages[2].capability_pack_override = "documents-with-code";
       },
       {}},
      {"labels in a fixed order",
       [](Workflow& target) {
         // The edits are made in a different order from the expected labels, which shows that the
         // labels follow a fixed order of their own.
         target.stages[1].artifact_inputs = {"brief.md"};
         target.stages[1].goal = "New goal";
         target.stages[1].operator_inputs = {{"oi::02-draft::tone", "tone", "Tone", InputType::short_text, false, {}}};
         target.stages[1].prompt = "New prompt";
       },
       {{"stg::02-draft", StageChangeKind::modified, {"prompt", "operator_inputs", "goal", "artifacts"}}}},
      {"an output list alone is an artifact change",
       [](Workflow& target) { target.stages[2].artifact_outputs = {"review.md", "log.md"}; },
       {{"stg::03-review", StageChangeKind::modified, {"artifacts"}}}},
      {"added, removed and modified together",
       [](Workflow& target) {
         target.stages[0].goal = "Sharper";
         target.stages[0].artifact_outputs = {"other.md"};
         // A changed id is no rename to the diff: the old id is reported as removed and the new
         // one as added.
         target.stages[1].id = "stg::02-outline";
         // A copy, not a reference, because push_back may move the stages in memory.
         auto extra = target.stages[2];
         extra.id = "stg::00-prep";
         target.stages.push_back(extra);
         // The list is now intake, outline, review, prep, so index 2 is the original review stage.
         // Prep stands last in the list but first among the added ones, which shows the sorting by
         // id.
         target.stages.erase(target.stages.begin() + 2);
       },
       {{"stg::00-prep", StageChangeKind::added, {}},
        {"stg::02-outline", StageChangeKind::added, {}},
        {"stg::02-draft", StageChangeKind::removed, {}},
        {"stg::03-review", StageChangeKind::removed, {}},
        {"stg::01-intake", StageChangeKind::modified, {"goal", "artifacts"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workflow target = three_stages();
    c.edit(target);
    // The base comes first and the target second; swapped, added and removed would trade places.
    EXPECT_EQ(diff_versions(three_stages(), target), c.expected);
  }
}

TEST(DiffVersions, JsonFormNamesTheKindAndKeepsTheLabels) {
  // A removed stage still gets an empty label array, so readers of the JSON find the same three
  // keys for either kind.
  EXPECT_EQ(to_json(StageChange{"stg::01-a", StageChangeKind::removed, {}}).dump(),
            R"({"stage_id":"stg::01-a","change":"removed","field_changes":[]})");
  EXPECT_EQ(to_json(StageChange{"stg::01-a", StageChangeKind::modified, {"goal", "artifacts"}}).dump(),
            R"({"stage_id":"stg::01-a","change":"modified","field_changes":["goal","artifacts"]})");
}

class OverlayForUpgrade : public orvik::testing::TempDirTest {
 protected:
  fs::path overlay() const { return root() / OVERRIDE_FILENAME; }
};

TEST_F(OverlayForUpgrade, ConflictsAreTheEntriesTheTargetLacksInTheFilesOrder) {
  // A project without an overlay has nothing that can conflict, and the missing file is not an
  // error.
  EXPECT_TRUE(overlay_conflicts(root(), "v1", three_stages()).empty());
  // 09-gone stands before 04-old so that file order and sorted order differ. 02-draft exists in
  // the target and must not be listed.
  write_file(overlay(),
             "---\noverride_version: v1\nstages:\n  stg::09-gone:\n    goal: x\n"
             "  stg::02-draft:\n    goal: y\n  stg::04-old:\n    goal: z\n---\n");
  EXPECT_EQ(overlay_conflicts(root(), "v1", three_stages()),
            (std::vector<std::string>{"stg::09-gone", "stg::04-old"}));
  // Read for the project's current pin, like every other overlay read.
  EXPECT_THROW(overlay_conflicts(root(), "v2", three_stages()), OverrideVersionMismatchError);
}

TEST_F(OverlayForUpgrade, RelabellingKeepsEntriesWorkflowKeysTypedTextAndTheBody) {
  // Without a file there is nothing to relabel, and no new overlay may appear.
  relabel_overrides(root(), "v2");
  EXPECT_FALSE(fs::exists(overlay()));

  // The name comes before the version to show that relabelling changes the value in place and does
  // not move the key. The quotes matter: without them, yes and 2024-01-02 could be read back as a
  // boolean and a date.
  write_file(overlay(),
             "---\nname: Custom name\noverride_version: v1\nstages:\n  stg::01-intake:\n"
             "    prompt: 'yes'\n    goal: '2024-01-02'\n---\n\nKept notes.\n");
  relabel_overrides(root(), "draft");
  EXPECT_EQ(read_file(overlay()),
            "---\nname: Custom name\noverride_version: draft\nstages:\n  stg::01-intake:\n"
            "    prompt: 'yes'\n    goal: '2024-01-02'\n---\n\nKept notes.\n");
  const auto loaded = load_overrides(root(), "draft");
  // Stops the test before an empty result is dereferenced.
  ASSERT_TRUE(loaded);
  const auto& patch = loaded->stages.find("stg::01-intake")->as_mapping();
  // Compares against text values, so the check would fail if the rewrite had changed their type.
  EXPECT_EQ(*patch.find("prompt"), orvik::core::Value("yes"));
  EXPECT_EQ(*patch.find("goal"), orvik::core::Value("2024-01-02"));
}

}  // namespace
