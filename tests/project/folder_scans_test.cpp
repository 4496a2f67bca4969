/*
 * Checks a folder scan that reports conflict copies and whether the workflow overlay is absent,
 * and that may keep its look at a settled folder. Scans are repeated on one scanner, so a fresh
 * look and a kept one must give the same answer. The time given to the scanner, together with the
 * folder's own modification time, bears on whether a look is kept.
 */
#include "project/folder_scans.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "workflow/workflow_overrides.h"

namespace {

namespace fs = std::filesystem;
using orvik::project::ConflictCopy;
using orvik::project::FolderScans;
using orvik::testing::write_file;

// Joins both names, so one comparison covers the copy, its original and the order of the list.
std::vector<std::string> names_of(const std::vector<ConflictCopy>& copies) {
  std::vector<std::string> names;
  for (const auto& copy : copies) names.push_back(copy.name + " -> " + copy.original);
  return names;
}

class FolderScan : public orvik::testing::TempDirTest {
 protected:
  fs::path folder() const { return root() / "p"; }

  // The folder's time set an hour back, so that its look is settled and kept.
  void settle_folder() const {
    // Call this after the last change to the folder's entries, because adding or removing one
    // moves the folder's time forward again.
    fs::last_write_time(folder(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
};

// The scan finds what the conflict-copy listing finds: regular files only,
// links followed; and tells an overlay file apart however it is there.
TEST_F(FolderScan, FindsTheCopiesTheFolderListingFinds) {
  write_file(folder() / "index.md", "x");
  write_file(folder() / "brief.md", "mine\n");
  write_file(folder() / "brief.sync-conflict-20261218-101500-ABCD123.md", "theirs\n");
  write_file(folder() / "brief (Sam's conflicted copy 2026-12-18).md", "Sam's\n");
  write_file(folder() / "elsewhere.md", "x");
  // The link's target is relative to the link's own folder. This copy counts because its target
  // exists, the next one dangles and does not; with the two regular files that makes the three
  // expected below.
  fs::create_symlink("elsewhere.md", folder() / "notes (Ana's conflicted copy 2026-12-19).md");
  fs::create_symlink("nowhere.md", folder() / "gone (Ana's conflicted copy 2026-12-19).md");
  fs::create_directories(folder() / "dir.sync-conflict-20261218-101500-ABCD123");
  for (const auto settle :
       {std::chrono::nanoseconds(0), std::chrono::nanoseconds(std::chrono::hours(1))}) {
    FolderScans scans(settle);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const auto scan = scans.scan(folder());
      EXPECT_EQ(names_of(scan.copies), names_of(orvik::project::find_conflict_copies(folder())));
      EXPECT_EQ(scan.copies.size(), 3u);
      EXPECT_TRUE(scan.without_overlay);
    }
  }
  // A missing folder gives an empty result, not an error.
  EXPECT_TRUE(FolderScans().scan(root() / "missing").copies.empty());
}

TEST_F(FolderScan, SaysWhetherAnOverlayIsThereAsItsReaderWouldFindOne) {
  const fs::path overlay = folder() / orvik::workflow::OVERRIDE_FILENAME;
  struct Case {
    const char* name;
    std::function<void()> make;
    bool without;
  };
  // What counts is whether something exists once links are followed, so even a folder of that name
  // is an overlay, while a dangling link is the same as nothing.
  const Case cases[] = {
      {"a file", [&] { write_file(overlay, "x"); }, false},
      {"a folder", [&] { fs::create_directories(overlay); }, false},
      {"a link",
       [&] {
         write_file(folder() / "elsewhere.md", "x");
         fs::create_symlink("elsewhere.md", overlay);
       },
       false},
      {"a dangling link", [&] { fs::create_symlink("nowhere.md", overlay); }, true},
      {"nothing", [] {}, true},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    fs::remove_all(folder());
    fs::create_directories(folder());
    each.make();
    settle_folder();
    FolderScans scans(std::chrono::nanoseconds(0));
    EXPECT_EQ(scans.scan(folder()).without_overlay, each.without);
    EXPECT_EQ(scans.scan(folder()).without_overlay, each.without);
  }
}

// A folder's kept look goes as soon as the folder changes, even when a sync
// tool puts the folder's time back as it was.
TEST_F(FolderScan, AKeptLookGivesWayToAChangedFolder) {
  write_file(folder() / "brief.md", "mine\n");
  settle_folder();
  const auto then = fs::last_write_time(folder());
  FolderScans scans(std::chrono::nanoseconds(0));
  EXPECT_TRUE(scans.scan(folder()).copies.empty());
  EXPECT_TRUE(scans.scan(folder()).copies.empty());

  write_file(folder() / "brief (Sam's conflicted copy 2026-12-18).md", "Sam's\n");
  EXPECT_EQ(names_of(scans.scan(folder()).copies),
            std::vector<std::string>{"brief (Sam's conflicted copy 2026-12-18).md -> brief.md"});
  write_file(folder() / "workflow.overrides.md", "x");
  // The time now equals that of the first kept look, which saw no overlay, so going by
  // modification time alone could bring that answer back.
  fs::last_write_time(folder(), then);
  EXPECT_FALSE(scans.scan(folder()).without_overlay);

  fs::remove(folder() / "brief (Sam's conflicted copy 2026-12-18).md");
  // The first scan after this must notice the removal, and the second must repeat its answer.
  settle_folder();
  EXPECT_TRUE(scans.scan(folder()).copies.empty());
  EXPECT_TRUE(scans.scan(folder()).copies.empty());
}

}  // namespace
