/*
 * Plants symbolic links where a project's index, comments, events and history files belong and
 * checks where reads and writes end up. Links that lead out of the project folder must be refused
 * with their target unchanged, while a link that stays inside is followed. The fixture's temporary
 * root holds the project and a sibling folder that stands for everything outside it. The last test
 * swaps the projects folder itself between lookups, so a remembered location has to be checked
 * again each time.
 */
#include "project/project_files.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/errors.h"
#include "project/comments_model.h"
#include "project/project_events.h"
#include "project/project_model.h"
#include "project/stage_history.h"
#include "support/caught_error.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::project;
using namespace orvik::project::detail;
using orvik::core::InvalidInputError;
using orvik::testing::error_message;
using orvik::testing::read_file;
using orvik::testing::write_file;

class ProjectFiles : public orvik::testing::TempDirTest {
 protected:
  fs::path project() const { return root() / "projects" / "p"; }
  fs::path outside() const { return root() / "elsewhere"; }
};

// A project's bookkeeping files are found by their fixed names; a link in
// their place (a hand-made one, or one synced from another machine) must not
// carry a read or a write out of the project folder.
TEST_F(ProjectFiles, BookkeepingFilesNeverLeadOutOfTheProjectFolder) {
  // Serves both as the project's own index and as the content of the outside target, so one
  // comparison at the end shows that the target was left as it was.
  const std::string index = "---\ntags: [ai-translator-project]\nclient: C\nphase: p\n---\n# C\n";
  struct Case {
    const char* name;
    const char* link;    // the link in the project folder
    const char* target;  // relative to outside(); created unless dangling
    bool dangling;
    // The refusal names the file the call wanted, not the link: with `.history` linked away it
    // speaks of `.history/stg.jsonl`.
    const char* refused_name;
    std::function<void(const fs::path&)> use;
  };
  const Case cases[] = {
      {"comment added", "comments.md", "x.md", false, "comments.md",
       [](const fs::path& dir) { add_thread(dir, "body", "Ann"); }},
      {"comments read", "comments.md", "x.md", false, "comments.md",
       [](const fs::path& dir) { read_comments(dir); }},
      {"comment through a dangling link", "comments.md", "new.md", true, "comments.md",
       [](const fs::path& dir) { add_thread(dir, "body", "Ann"); }},
      {"index updated", "index.md", "x.md", false, "index.md",
       [](const fs::path& dir) { update_index_fields(dir, orvik::core::Mapping{{"client", "Z"}}); }},
      {"event appended", "events.md", "x.md", false, "events.md",
       [](const fs::path& dir) { _append_event(dir, "C", "a", "b", "Sam", "x"); }},
      {"transcript appended", ".history", "hist", false, ".history/stg.jsonl",
       [](const fs::path& dir) { append_stage_history(dir, "stg", {"{}"}); }},
      {"transcript read", ".history", "hist", false, ".history/stg.jsonl",
       [](const fs::path& dir) { read_stage_history(dir, "stg"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are rebuilt for each case, so a file that leaked out in one case cannot pass for
    // the target of the next.
    fs::remove_all(root() / "projects");
    fs::remove_all(outside());
    write_file(project() / "index.md", index);
    fs::create_directories(outside() / "hist");
    write_file(outside() / "hist" / "stg.jsonl", "{\"kept\": true}\n");
    const fs::path target = outside() / c.target;
    // `hist` already exists as a folder here, so only the `x.md` targets get written; a dangling
    // target must stay absent.
    if (!c.dangling && !fs::exists(target)) write_file(target, index);
    // A link cannot be created over an existing name. This matters for `index.md`, which was
    // written just above; for the other names the removal finds nothing and reports no error.
    fs::remove(project() / c.link);
    fs::create_symlink(target, project() / c.link);

    EXPECT_EQ(error_message<InvalidInputError>([&] { c.use(project()); }),
              "'" + std::string(c.refused_name) + "' leads outside the project folder");
    if (c.dangling) {
      // Opening a dangling link for writing would create its target, so the target's absence is
      // the proof here.
      EXPECT_FALSE(fs::exists(target));
    } else if (fs::is_directory(target)) {
      EXPECT_EQ(read_file(target / "stg.jsonl"), "{\"kept\": true}\n");
    } else {
      EXPECT_EQ(read_file(target), index);
    }
  }
}

TEST_F(ProjectFiles, ALinkThatStaysInsideTheProjectIsFollowed) {
  write_file(project() / "index.md", "---\ntags: [ai-translator-project]\nclient: C\nphase: p\n---\n");
  fs::create_directories(project() / "kept");
  fs::create_symlink(project() / "kept", project() / ".history");
  append_stage_history(project(), "stg", {"{\"n\": 1}"});
  EXPECT_EQ(read_file(project() / "kept" / "stg.jsonl"), "{\"n\": 1}\n");
  EXPECT_EQ(read_stage_history(project(), "stg").size(), 1u);
}

// The resolved projects folder is remembered between lookups; moving the
// folder away, linking another in its place, or moving it back must show on
// the next lookup.
TEST_F(ProjectFiles, LookupsFollowTheProjectsFolderWhereverItIsMoved) {
  const fs::path vault = root() / "vault";
  write_file(vault / "projects" / "first" / "index.md", "---\nclient: A\n---\n");
  write_file(root() / "other" / "projects" / "second" / "index.md", "---\nclient: B\n---\n");
  const auto expect_found = [&](std::string_view slug, const fs::path& folder) {
    const auto location = locate_project(vault, slug);
    EXPECT_EQ(location.status, ProjectLocation::Status::found) << slug;
    EXPECT_EQ(location.folder, folder) << slug;
  };
  const auto expect_missing = [&](std::string_view slug) {
    EXPECT_EQ(locate_project(vault, slug).status, ProjectLocation::Status::not_found) << slug;
  };
  // Lookups answer with resolved paths, and the temporary root may itself lie behind a link. Both
  // paths are resolved before the swap, because `vault/projects` leads to the other folder
  // afterwards.
  const fs::path own = fs::weakly_canonical(vault / "projects");
  const fs::path other = fs::weakly_canonical(root() / "other" / "projects");

  expect_found("first", own / "first");
  expect_missing("second");

  fs::rename(vault / "projects", vault / "kept-aside");
  fs::create_directory_symlink(root() / "other" / "projects", vault / "projects");
  expect_found("second", other / "second");
  expect_missing("first");

  // Removes just the link, not the folder behind it. It has to go first, since a folder cannot be
  // renamed onto a link.
  fs::remove(vault / "projects");
  fs::rename(vault / "kept-aside", vault / "projects");
  expect_found("first", own / "first");
  expect_missing("second");
}

}  // namespace
