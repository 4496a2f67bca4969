/*
 * Exercises how the workflow refs in project index files hold back overwriting and deleting of
 * published versions. The fixture writes drafts and project indexes under one temporary root, and
 * the tests hand the result of pins_in to the version operations. That call is repeated for each
 * operation, so a pin changed between two steps takes part in the next one. After a refusal the
 * tests look at the disk again, because a refused operation must leave the files as they were.
 */
#include "project/project_pins.h"

#include <gtest/gtest.h>

#include "support/sample_workflow.h"
#include "support/temp_dir.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::workflow;
using orvik::project::pinned_projects;
using orvik::project::pins_in;
using orvik::testing::read_file;
using orvik::testing::sample_workflow;
using orvik::testing::write_file;

// Pins as the version operations see them: read from the vault's project indexes.
class Pins : public orvik::testing::TempDirTest {
 protected:
  fs::path draft(const std::string& id) const { return root() / "workflows" / id; }
  void save(const std::string& id, const std::string& stage_name,
            const std::string& goal = "Understand") {
    // The stage name decides the file name that later checks read: "Intake" ends up as
    // stages/01-intake.md.
    Workflow workflow = sample_workflow(id, id, {stage_name});
    workflow.stages[0].goal = goal;
    save_workflow(root(), workflow);
  }
  void pin(const std::string& slug, const std::string& ref) {
    // Writing the same slug again replaces its ref, which the deletion test uses to move alpha and
    // beta off brief@v2.
    write_file(root() / "projects" / slug / "index.md",
               "---\nslug: " + slug + "\nworkflow_ref: " + ref + "\n---\n");
  }
};

TEST_F(Pins, PinsBlockOverwriteAndDeleteUnlessForced) {
  save("acme", "Intake");
  publish(draft("acme"));
  pin("beta", "acme@v1");
  pin("alpha", "acme@v1");
  pin("gamma", "acme@draft");
  pin(".deleted-20240101T000000Z-old", "acme@v1");
  // The unclosed list is invalid YAML; one unreadable index must not fail the scan of the others.
  write_file(root() / "projects" / "broken" / "index.md", "---\nworkflow_ref: [\n---\n");
  write_file(root() / "projects" / "file.md", "not a project");
  // In a double-quoted YAML string \x40 stands for "@", so this pin is found only if the front
  // matter is parsed, not searched as text.
  write_file(root() / "projects" / "quoted" / "index.md",
             "---\nworkflow_ref: \"acme\\x40v1\"\n---\n");
  // Shares the prefix "acme", so ids have to be compared whole.
  pin("delta", "acme-2@v1");
  EXPECT_EQ(pinned_projects(root(), "acme", "v1"),
            (std::vector<std::string>{"alpha", "beta", "quoted"}));
  // One pass gives every version of the workflow, and only of that workflow.
  EXPECT_EQ(orvik::project::pins_by_version(root(), "acme"),
            (std::map<std::string, std::vector<std::string>>{{"draft", {"gamma"}},
                                                             {"v1", {"alpha", "beta", "quoted"}}}));

  // Changes the draft alone; v1 keeps its old goal until the forced overwrite.
  save("acme", "Intake", "changed");
  const auto v1_before = read_file(version_path(draft("acme"), "v1") / "stages" / "01-intake.md");
  try {
    overwrite_version(draft("acme"), "v1", pins_in(root()));
    ADD_FAILURE();
  } catch (const VersionInUseError& e) {
    EXPECT_STREQ(e.what(), "acme@v1 is pinned by 3 project(s): alpha, beta, quoted");
    EXPECT_EQ(e.pins().size(), 3u);
  }
  EXPECT_EQ(read_file(version_path(draft("acme"), "v1") / "stages" / "01-intake.md"), v1_before);
  EXPECT_THROW(delete_version(draft("acme"), "v1", pins_in(root())), VersionInUseError);
  EXPECT_TRUE(fs::exists(version_path(draft("acme"), "v1")));

  EXPECT_EQ(overwrite_version(draft("acme"), "v1", pins_in(root()), true).size(), 3u);
  EXPECT_EQ(load_workflow(version_path(draft("acme"), "v1")).stages[0].goal, "changed");
}

TEST_F(Pins, DeletingAWorkflowTakesItsUnpinnedVersionsOrNothing) {
  const fs::path folder = draft("brief");
  save("brief", "A");
  write_file(folder / "versions" / "v1" / "workflow.md", "---\nid: brief\n---\n");
  write_file(folder / "versions" / "v2" / "workflow.md", "---\nid: brief\n---\n");
  pin("beta", "brief@v2");
  pin("alpha", "brief@v2");
  try {
    delete_workflow(root(), "brief", pins_in(root()));
    ADD_FAILURE();
  } catch (const WorkflowIOError& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot delete workflow 'brief': published versions are pinned by 2 project(s): "
                 "brief@v2 (alpha, beta)");
  }
  // Nothing pins v1, yet it stays too: one pinned version stops the whole deletion.
  EXPECT_TRUE(fs::exists(folder / "stages" / "01-a.md"));
  EXPECT_TRUE(fs::exists(folder / "versions" / "v1" / "workflow.md"));

  fs::create_directories(folder / "assets");
  EXPECT_THROW(delete_workflow(root(), "brief", pins_in(root())), WorkflowIOError);
  fs::remove(folder / "assets");

  // Neither a draft pin nor a v2 pin on another workflow blocks deletion.
  pin("beta", "brief@draft");
  pin("alpha", "other@v2");
  delete_workflow(root(), "brief", pins_in(root()));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(root() / "workflows"));
}

}  // namespace
