// A kept project detail must never outlive a change to what it was written
// from, however the change is made, and is only kept from settled files.
#include "operator/kept_details.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "support/sample_workflow.h"
#include "support/temp_dir.h"
#include "workflow/workflow_io.h"
#include "workflow/workflow_overrides.h"
#include "workflow/workflow_resolver.h"
#include "workflow/workflow_versioning.h"

namespace {

namespace fs = std::filesystem;
namespace core = orvik::core;
namespace workflow = orvik::workflow;
using orvik::operator_app::KeptDetails;
using orvik::testing::read_file;
using orvik::testing::write_file;

// Must name the same version as the workflow_ref line in index_text and the version that
// publish_workflow creates, since keep loads this reference for projects pinned by that text.
constexpr const char* REF = "acme@v1";

// The replacement client names used below, Cliant and Clienx, have six letters like Client, so the
// rewritten index keeps its exact size.
std::string index_text(const std::string& client) {
  return "---\ntags: [ai-translator-project]\nclient: " + client +
         "\nphase: intake\nphase_entered: 2024-05-01\nworkflow_ref: acme@v1\n---\n";
}

// Replaces the first occurrence only. The searched text must be present: otherwise find gives npos
// and replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Opening with in and out together does not truncate, so the file itself stays the same and only
// its bytes change. The new text must be as long as the old one, or the old tail would remain.
void overwrite_in_place_keeping_time(const fs::path& path, const std::string& text) {
  const auto modified = fs::last_write_time(path);
  {
    // The inner block closes the stream before the old time is put back; a later flush would stamp
    // the file with a new time.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  fs::last_write_time(path, modified);
}

// Puts a different file under the old name. The time is set before the rename, so the path does
// not show a newer one at any moment.
void replace_by_rename_keeping_time(const fs::path& path, const std::string& text) {
  const auto modified = fs::last_write_time(path);
  const fs::path next(path.string() + ".new");
  write_file(next, text);
  fs::last_write_time(next, modified);
  fs::rename(next, path);
}

class KeptDetailsTest : public orvik::testing::TempDirTest {
 protected:
  fs::path vault() const { return root() / "vault"; }
  fs::path published() const { return workflow::version_path(vault() / "workflows" / "acme", "v1"); }

  void publish_workflow() {
    workflow::save_workflow(vault(), orvik::testing::sample_workflow("acme", "Acme", {"Intake", "Draft"}));
    workflow::publish(vault() / "workflows" / "acme");
  }

  // With an overlay, the stage id is read from the published workflow, so publish_workflow must
  // have run first.
  fs::path make_project(const std::string& slug, bool with_overlay) {
    const fs::path folder = vault() / "projects" / slug;
    write_file(folder / "index.md", index_text("Client"));
    if (with_overlay) {
      workflow::save_override(folder, "v1", workflow::load_ref(REF, vault()).stages[0].id,
                              core::Mapping{{"name", "Own intake"}});
    }
    return folder;
  }

  // Keeps "body" for `folder` as the detail route does: look first, then
  // the pinned workflow loaded through the store.
  void keep(KeptDetails& kept, const fs::path& folder) {
    const auto look = kept.look(folder);
    // A new cache for each call, so that only the fixture's store carries parsed workflows from
    // one call to the next.
    workflow::WorkflowCache workflows(vault());
    // Named so that it lives until the function returns and spans the load in the next statement;
    // an unnamed temporary would end at once.
    const workflow::ParsedWorkflows::InUse in_use(store);
    kept.keep(folder, look, vault(), REF, workflows.load_ref(REF), "body of " + folder.filename().string());
  }

  workflow::ParsedWorkflows store;
};

// Projects are set up first so that one wait settles the files of every case. Each case then keeps
// an answer, proves that it is given out, makes its change and expects nothing.
TEST_F(KeptDetailsTest, EveryKindOfChangeEndsTheKeptAnswer) {
  struct Case {
    const char* name;
    bool with_overlay;
    std::function<void(const fs::path& folder, const fs::path& published)> change;
  };
  const Case cases[] = {
      {"index rewritten in place, same size, its time put back", false,
       [](const fs::path& folder, const fs::path&) {
         overwrite_in_place_keeping_time(folder / "index.md", index_text("Cliant"));
       }},
      {"index replaced by a rename, same size and time", false,
       [](const fs::path& folder, const fs::path&) {
         replace_by_rename_keeping_time(folder / "index.md", index_text("Clienx"));
       }},
      {"index removed", false, [](const fs::path& folder, const fs::path&) { fs::remove(folder / "index.md"); }},
      {"index replaced by a link to the same text", false,
       [](const fs::path& folder, const fs::path&) {
         write_file(folder / "elsewhere.md", read_file(folder / "index.md"));
         fs::remove(folder / "index.md");
         // The link target is relative, so it resolves inside the project folder. Reading index.md
         // still gives the same text; only the kind of file has changed.
         fs::create_symlink("elsewhere.md", folder / "index.md");
       }},
      {"overlay added", false,
       [](const fs::path& folder, const fs::path&) {
         workflow::save_override(folder, "v1", "intake", core::Mapping{{"name", "Own intake"}});
       }},
      {"overlay rewritten in place, same size, its time put back", true,
       [](const fs::path& folder, const fs::path&) {
         const fs::path overlay = folder / workflow::OVERRIDE_FILENAME;
         // Both names have ten characters, so the size stays the same. The old name is the one
         // make_project stored in the overlay.
         overwrite_in_place_keeping_time(overlay, replaced(read_file(overlay), "Own intake", "Own intaky"));
       }},
      {"overlay removed", true,
       [](const fs::path& folder, const fs::path&) { fs::remove(folder / workflow::OVERRIDE_FILENAME); }},
      {"a stage of the workflow rewritten in place, its time put back", false,
       [](const fs::path&, const fs::path& published) {
         const fs::path stage = published / "stages" / "01-intake.md";
         overwrite_in_place_keeping_time(stage, replaced(read_file(stage), "Do Intake", "Do Intaky"));
       }},
  };
  std::vector<fs::path> folders;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The workflow case changes a shared file: it goes last.
    if (i == 0) publish_workflow();
    folders.push_back(make_project("case-" + std::to_string(i), cases[i].with_overlay));
  }
  // Files changed within the last second are not kept; these must be.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  KeptDetails kept;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path& folder = folders[i];
    keep(kept, folder);
    // Without this check, the empty answer after the change could also mean that nothing had been
    // kept at all.
    ASSERT_EQ(kept.fresh(folder, vault(), store), "body of " + folder.filename().string());
    // Asked before the change is made, so only the different vault can explain the empty answer.
    EXPECT_EQ(kept.fresh(folder, root() / "another-vault", store), std::nullopt);
    cases[i].change(folder, published());
    EXPECT_EQ(kept.fresh(folder, vault(), store), std::nullopt);
  }
}

TEST_F(KeptDetailsTest, NothingIsKeptFromFilesThatHaveNotSettled) {
  publish_workflow();
  const fs::path plain = make_project("plain", false);
  const fs::path overlaid = make_project("overlaid", true);
  const fs::path linked = make_project("linked", false);
  // The index becomes a link before the wait, so the link itself, not a recent change, is what
  // keeps this project's answer from being given out.
  fs::rename(linked / "index.md", linked / "elsewhere.md");
  fs::create_symlink("elsewhere.md", linked / "index.md");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  KeptDetails kept;
  // Changed just now: not trusted, whatever is asked later.
  write_file(plain / "index.md", index_text("Client"));
  // Only the overlay is recent here; this project's index was written before the wait.
  workflow::save_override(overlaid, "v1", "intake", core::Mapping{{"name", "Other intake"}});
  for (const fs::path& folder : {plain, overlaid, linked}) {
    SCOPED_TRACE(folder.filename().string());
    keep(kept, folder);
    EXPECT_EQ(kept.fresh(folder, vault(), store), std::nullopt);
  }
  // A stage of the workflow changed just now: the store does not keep it, so
  // neither is the answer written from it given out.
  const fs::path later = make_project("later", false);
  // Lets the new project's index settle, which leaves the stage file written next as the only
  // recent one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const fs::path stage = published() / "stages" / "02-draft.md";
  write_file(stage, read_file(stage) + "More.\n");
  keep(kept, later);
  EXPECT_EQ(kept.fresh(later, vault(), store), std::nullopt);
}

}  // namespace
