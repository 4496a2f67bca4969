/*
 * Checks how conflict-copy names are read, first against a fixed table and then against regular
 * expressions on random names, and how such copies are listed, compared and resolved in a real
 * folder. The name tests touch no disk. The folder tests share a fixture that writes one original
 * and one copy with different text, so whichever text ends up under a name shows which version
 * won.
 */
#include "project/conflict_copies.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/errors.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvik::project::KeepVersion;
using orvik::testing::read_file;
using orvik::testing::write_file;

TEST(ConflictCopyNames, EachSyncToolsFormNamesItsOriginal) {
  struct Case {
    const char* name;
    const char* original;  // nullptr: not a conflict copy
    const char* tool;
  };
  // The original's name is the part before the marker joined to the extension after it: "a.b" and
  // ".txt" give "a.b.txt", and a name without an extension gives plain "notes". The last row is
  // refused because nothing stands before the parenthesis to serve as a name.
  const Case cases[] = {
      {"brief.sync-conflict-20261218-101500-ABCD123.md", "brief.md", "syncthing"},
      {"notes.sync-conflict-20261218-101500-7Q2XJ4K", "notes", "syncthing"},
      {"a.b.sync-conflict-20261218-101500-ABCD123.txt", "a.b.txt", "syncthing"},
      {"brief (Sam's conflicted copy 2026-12-18).md", "brief.md", "conflicted-copy"},
      {"brief (conflicted copy 2026-12-18 101500).md", "brief.md", "conflicted-copy"},
      {"brief (Sam's conflicted copy 2026-12-18 (1)).md", "brief.md", "conflicted-copy"},
      {"Scope Notes (Ana's Conflicted Copy 2026-12-18).md", "Scope Notes.md", "conflicted-copy"},
      {"brief.md", nullptr, nullptr},
      {"brief.sync-conflict-2026-ABCD123.md", nullptr, nullptr},
      {"brief (copy).md", nullptr, nullptr},
      {"(conflicted copy).md", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto copy = orvik::project::parse_conflict_copy_name(c.name);
    if (c.original == nullptr) {
      EXPECT_FALSE(copy.has_value());
      continue;
    }
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->original, c.original);
    EXPECT_EQ(copy->tool, c.tool);
  }
}

// The names are read by plain scans; they must agree with the two forms as
// patterns say them, on names built from the pieces that matter (line
// breaks, dots, spaces and parentheses in every place).
TEST(ConflictCopyNames, AgreeWithTheFormsAsPatterns) {
  // In this pattern "." does not match a line break, so one before the marker rules the name out,
  // while the extension's [^.]* lets one through. The greedy first group makes the last marker in
  // a name the one that counts.
  const std::regex syncthing(R"(^(.+)\.sync-conflict-[0-9]{8}-[0-9]{6}-[A-Za-z0-9]{7}(\.[^.]*)?$)");
  // One numbered pair such as "(1)" may stand just before the closing parenthesis; it is group 2,
  // so the extension is group 3. Here the extension may hold neither a dot nor a space.
  const std::regex conflicted(R"(^(.+) \([^()]*conflicted copy[^()]*(\([0-9]+\))?\)(\.[^. ]*)?$)",
                              std::regex::icase);
  const auto expected = [&](const std::string& name) -> std::string {
    std::smatch match;
    // The order matters, since a name can fit both forms. "brief (conflicted
    // copy).sync-conflict-20261218-101500-ABCD123" must give "brief (conflicted copy)" as a
    // syncthing copy, though the second pattern would take the whole tail as an extension.
    if (std::regex_match(name, match, syncthing))
      return "syncthing:" + match[1].str() + match[2].str();
    if (std::regex_match(name, match, conflicted))
      return "conflicted-copy:" + match[1].str() + match[3].str();
    return "-";
  };
  // Whole markers stand beside their fragments, so that random joins give full matches as well as
  // near misses.
  const std::vector<std::string> pieces = {"brief",
                                           "a",
                                           ".",
                                           ".md",
                                           " ",
                                           " (",
                                           "(",
                                           ")",
                                           "(1)",
                                           "(12)",
                                           "\n",
                                           "\r",
                                           "x y",
                                           "Sam's ",
                                           "conflicted copy",
                                           "CONFLICTED Copy",
                                           " 2026-12-18",
                                           ".sync-conflict-",
                                           "20261218",
                                           "-",
                                           "101500",
                                           "ABCD123",
                                           "abc12Z9",
                                           ".sync-conflict-20261218-101500-ABCD123",
                                           " (conflicted copy)"};
  // The seed is fixed and the generator's sequence is set by the standard, so a failing name comes
  // up again on the next run.
  std::mt19937 random(20261218);
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    // Gives 1 to 8 pieces, so the name is never empty.
    const int count = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < count; ++k) name += pieces[random() % pieces.size()];
    const auto copy = orvik::project::parse_conflict_copy_name(name);
    const std::string found = copy ? copy->tool + ":" + copy->original : "-";
    ASSERT_EQ(found, expected(name)) << "name: " << name;
  }
}

class ConflictCopies : public orvik::testing::TempDirTest {
 protected:
  fs::path folder() const { return root() / "p"; }
  // Also called by hand from the resolving test, so it must be able to run again, over files that
  // exist or after the folder was removed.
  void SetUp() override {
    write_file(folder() / "brief.md", "mine\n");
    write_file(folder() / copy_name, "theirs\n");
  }
  static constexpr const char* copy_name = "brief.sync-conflict-20261218-101500-ABCD123.md";
};

TEST_F(ConflictCopies, AreListedWithTheirOriginalsAndComparedAsText) {
  write_file(folder() / "orphan (Sam's conflicted copy 2026-12-18).md", "x");
  // A folder whose name fits the form is not a copy; the count of two below leaves it out.
  fs::create_directories(folder() / "dir.sync-conflict-20261218-101500-ABCD123");
  const auto copies = orvik::project::find_conflict_copies(folder());
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].name, copy_name);
  EXPECT_TRUE(copies[0].original_exists);
  EXPECT_EQ(copies[1].original, "orphan.md");
  EXPECT_FALSE(copies[1].original_exists);

  const auto comparison = orvik::project::compare_conflict_copy(folder(), copy_name);
  EXPECT_EQ(comparison.copy_text, "theirs\n");
  EXPECT_EQ(comparison.original_text, "mine\n");
  // The file exists but its name is not a conflict copy's, hence not found. The next path leads to
  // that same existing file, so its different error comes from the path being more than a bare
  // name.
  EXPECT_THROW(orvik::project::compare_conflict_copy(folder(), "brief.md"),
               orvik::core::NotFoundError);
  EXPECT_THROW(orvik::project::compare_conflict_copy(folder(), "../p/brief.md"),
               orvik::core::InvalidInputError);
}

TEST_F(ConflictCopies, KeepOneVersionAndLoseTheOtherOnlyWhenAsked) {
  struct Case {
    const char* name;
    KeepVersion keep;
    bool remove_other;
    const char* original_after;
    const char* copy_after;  // nullptr: removed
  };
  // Keeping the copy without removing the other swaps the two texts: the original's name then
  // holds "theirs" and the copy's name holds "mine".
  const Case cases[] = {
      {"keep the original, leave the copy", KeepVersion::original, false, "mine\n", "theirs\n"},
      {"keep the original, remove the copy", KeepVersion::original, true, "mine\n", nullptr},
      {"keep the copy, the original's text goes aside", KeepVersion::copy, false, "theirs\n",
       "mine\n"},
      {"keep the copy, remove the other", KeepVersion::copy, true, "theirs\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The end of each round removes the folder, so both files are written anew here; in the first
    // round this only repeats the fixture's own call.
    SetUp();
    orvik::project::resolve_conflict_copy(folder(), copy_name, c.keep, c.remove_other);
    EXPECT_EQ(read_file(folder() / "brief.md"), c.original_after);
    if (c.copy_after == nullptr) {
      EXPECT_FALSE(fs::exists(folder() / copy_name));
    } else {
      EXPECT_EQ(read_file(folder() / copy_name), c.copy_after);
    }
    // Counting the entries shows that resolving leaves no extra file behind, such as a temporary
    // one, besides the one or two expected.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()),
              c.copy_after == nullptr ? 1 : 2);
    fs::remove_all(folder());
  }
}

}  // namespace
