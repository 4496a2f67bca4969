// Parsed workflows kept between requests must never hide a change to their
// files, however it is made.
#include "workflow/parsed_workflows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "support/sample_workflow.h"
#include "support/temp_dir.h"
#include "workflow/workflow_io.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::workflow;
using orvik::testing::read_file;
using orvik::testing::write_file;

// Saves workflows with the same three stages as real files in the test's own folder, so that edits
// go through the file system and not through the store.
class ParsedWorkflowsTest : public orvik::testing::TempDirTest {
 protected:
  fs::path make_workflow(const std::string& id) {
    save_workflow(root(), orvik::testing::sample_workflow(id, "Brief", {"Intake", "Draft", "Review"}));
    return workflow_folder(root(), id);
  }
};

// The index counts from 0 and the file names from 1: index 1 gives stages/02-draft.md. An index
// outside 0 to 2 throws.
fs::path stage_file(const fs::path& folder, int index) {
  static const std::vector<std::string> names = {"01-intake", "02-draft", "03-review"};
  return folder / "stages" / (names.at(static_cast<std::size_t>(index)) + ".md");
}

// Same length as the text it replaces, so that only content differs.
std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
  std::string out = text;
  // The text to replace must occur, since replace throws when find returns npos. The first
  // occurrence alone changes.
  out.replace(out.find(from), from.size(), to);
  return out;
}

// Opening for reading and writing neither truncates nor creates the file, so it stays the same
// file with new bytes. A shorter text would leave the old tail behind, which is why callers pass
// one of equal length.
void overwrite_in_place(const fs::path& path, const std::string& text) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(0);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Puts a different file under the old name with the old modification time. When the text has the
// same length too, size and time no longer tell the two files apart.
void replace_by_rename(const fs::path& path, const std::string& text) {
  const auto modified = fs::last_write_time(path);
  write_file(fs::path(path.string() + ".new"), text);
  // Set before the rename, which carries the time along, so the path never shows a newer one.
  fs::last_write_time(fs::path(path.string() + ".new"), modified);
  fs::rename(fs::path(path.string() + ".new"), path);
}

TEST_F(ParsedWorkflowsTest, EveryKindOfEditShowsOnTheNextLoad) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> edit;
    std::function<void(const Workflow&)> check;
  };
  const Case cases[] = {
      {"stage rewritten in place, same size",
       [](const fs::path& folder) {
         const fs::path file = stage_file(folder, 1);
         overwrite_in_place(file, replaced(read_file(file), "Do Draft", "Do Dreft"));
       },
       [](const Workflow& wf) { EXPECT_EQ(wf.stages[1].goal, "Do Dreft"); }},
      {"stage rewritten in place, same size, its time put back",
       [](const fs::path& folder) {
         const fs::path file = stage_file(folder, 0);
         // Read before the write and put back after it, so that size and modification time both
         // match what the store saw; the edit must show all the same.
         const auto modified = fs::last_write_time(file);
         overwrite_in_place(file, replaced(read_file(file), "Do Intake", "Do Intaky"));
         fs::last_write_time(file, modified);
       },
       [](const Workflow& wf) { EXPECT_EQ(wf.stages[0].goal, "Do Intaky"); }},
      {"stage replaced by a rename, same size and time",
       [](const fs::path& folder) {
         const fs::path file = stage_file(folder, 2);
         replace_by_rename(file, replaced(read_file(file), "Do Review", "Do Reviex"));
       },
       [](const Workflow& wf) { EXPECT_EQ(wf.stages[2].goal, "Do Reviex"); }},
      {"prompt grown",
       [](const fs::path& folder) { std::ofstream(stage_file(folder, 1), std::ios::app) << "More.\n"; },
       [](const Workflow& wf) { EXPECT_NE(wf.stages[1].prompt.find("More."), std::string::npos); }},
      {"workflow.md renames the workflow, same size and time",
       [](const fs::path& folder) {
         const fs::path index = folder / WORKFLOW_FILENAME;
         replace_by_rename(index, replaced(read_file(index), "name: Brief", "name: Bryef"));
       },
       [](const Workflow& wf) { EXPECT_EQ(wf.name, "Bryef"); }},
      {"workflow.md no longer lists a stage",
       [](const fs::path& folder) {
         const fs::path index = folder / WORKFLOW_FILENAME;
         // The stage file itself stays on disk; the shorter list in workflow.md is what must be
         // noticed.
         write_file(index, replaced(read_file(index), "- 03-review.md\n", ""));
       },
       [](const Workflow& wf) { EXPECT_EQ(wf.stages.size(), 2u); }},
  };
  std::vector<fs::path> folders;
  // A folder per case keeps the edits apart, and writing them all first lets one wait serve every
  // case.
  for (std::size_t i = 0; i < std::size(cases); ++i) folders.push_back(make_workflow("case-" + std::to_string(i)));
  // Files changed within the last second are not kept; these must be, so
  // that each edit below meets a kept workflow.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ParsedWorkflows store;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path& folder = folders[i];
    const auto first = store.load(folder);
    // Compares pointers: the workflow handed out is the very one kept. Without this check, the
    // null expected after the edit would also pass if nothing had ever been kept.
    ASSERT_EQ(store.kept(folder), first);
    EXPECT_EQ(*first, load_workflow(folder));
    cases[i].edit(folder);
    // Nothing tells the store about the edit, so kept has to look at the files again to give null
    // here.
    EXPECT_EQ(store.kept(folder), nullptr);
    cases[i].check(*store.load(folder));
  }
}

TEST_F(ParsedWorkflowsTest, AStageFileRemovedFailsAsAFreshLoadDoes) {
  const fs::path folder = make_workflow("brief");
  // A zero limit in place of the default lets files written a moment ago be kept without a wait.
  ParsedWorkflows store(std::chrono::nanoseconds(0));
  store.load(folder);
  fs::remove(stage_file(folder, 1));
  // For a missing file kept reports null, while load throws the error a fresh read gives.
  EXPECT_EQ(store.kept(folder), nullptr);
  EXPECT_THROW(store.load(folder), WorkflowIOError);
}

// Saving and loading follow at once, so the files are too young for the default limit. The caller
// still gets the full workflow; it is just not kept for the next request.
TEST_F(ParsedWorkflowsTest, FilesChangedJustNowAreNotKept) {
  const fs::path folder = make_workflow("brief");
  ParsedWorkflows store;
  const auto loaded = store.load(folder);
  EXPECT_EQ(loaded->stages.size(), 3u);
  EXPECT_EQ(store.kept(folder), nullptr);
}

}  // namespace
