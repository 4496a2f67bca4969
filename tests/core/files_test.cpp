/*
 * Exercises file writing, reading and renaming against real files in a temporary folder. Each test
 * sets up files under root(), calls one operation, then checks both the result and what is left on
 * disk, since a failed operation must not change existing content or leave extra entries. Failures
 * surface as typed errors, except that a rename onto a taken name returns false.
 */
#include "core/files.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/caught_error.h"
#include "support/file_size_limit_for_tests.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::core;
using orvik::testing::error_message;
using orvik::testing::read_file;
using orvik::testing::write_file;

class Files : public orvik::testing::TempDirTest {};

TEST_F(Files, AtomicWriteReplacesContentAndLeavesNoTemporary) {
  const fs::path target = root() / "index.md";
  // The old text is longer than the new one, so overwriting in place without truncating would
  // leave a visible tail.
  write_file(target, "old content that is longer");
  atomic_write_text(target, "new");
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(fs::exists(root() / "index.md.tmp"));
}

TEST_F(Files, AtomicWriteThroughSymbolicLinkKeepsTheLink) {
  write_file(root() / "real" / "doc.md", "old");
  fs::create_symlink(root() / "real" / "doc.md", root() / "link.md");
  atomic_write_text(root() / "link.md", "new");
  // Renaming a new file over the link itself would turn it into a regular file and leave
  // real/doc.md old, so both are checked.
  EXPECT_TRUE(fs::is_symlink(root() / "link.md"));
  EXPECT_EQ(read_file(root() / "real" / "doc.md"), "new");
}

TEST_F(Files, AtomicWriteIntoMissingFolderFailsWithoutLeftovers) {
  EXPECT_THROW(atomic_write_text(root() / "missing" / "x.md", "a"), orvik::core::WriteError);
  EXPECT_TRUE(fs::is_empty(root()));
}

// A write the disk refuses part-way leaves the file as it was: no half
// block, no empty file, no temporary sibling.
TEST_F(Files, AFailedWriteLeavesTheFileAsItWas) {
  // 4096 bytes against the 1000-byte limit below, so the write cannot complete.
  const std::string block(4096, 'b');
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file yet
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*write)(const fs::path&, std::string_view);
  };
  const Case cases[] = {
      {"append to a file", "twelve bytes", &append_text},
      {"append that would create the file", nullptr, &append_text},
      {"replace a file", "twelve bytes",
       [](const fs::path& path, std::string_view text) { atomic_write_text(path, text); }},
      {"replace that would create the file", nullptr,
       [](const fs::path& path, std::string_view text) { atomic_write_text(path, text); }},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, case1 to case4, keeps the entry count below free of other cases'
    // files.
    const fs::path folder = root() / ("case" + std::to_string(++number));
    fs::create_directories(folder);
    const fs::path path = folder / "notes.md";
    if (c.before) write_file(path, c.before);
    {
      // The limit must end with this block, because the later write to the same path has to
      // succeed.
      const orvik::testing::FileSizeLimitForTests full_disk(1000);
      EXPECT_EQ(error_message<WriteError>([&] { c.write(path, block); }),
                "Could not write 'notes.md': File too large");
    }
    if (c.before) {
      EXPECT_EQ(read_file(path), c.before);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
    // Counts every entry, so a leftover temporary file is caught whatever its name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              c.before ? 1 : 0);
    c.write(path, "after");  // room again: the write goes through
    // Appending to the existing file gives "twelve bytesafter"; the other three cases end with
    // just "after".
    EXPECT_EQ(read_file(path), c.before && c.write == &append_text ? std::string(c.before) + "after"
                                                                   : std::string("after"));
  }
}

TEST_F(Files, ReadingReportsMissingFilesAndUndecodableBytes) {
  EXPECT_THROW(read_text_file(root() / "none.md"), NotFoundError);
  write_file(root() / "latin1.md", "caf\xe9!");
  // Position 3 counts bytes from zero: c, a, f, then 0xe9. That byte opens a three-byte sequence,
  // and '!' cannot continue it.
  EXPECT_EQ(error_message<InvalidInputError>([&] { read_text_file(root() / "latin1.md"); }),
            "'utf-8' codec can't decode byte 0xe9 in position 3: invalid continuation byte");
}

TEST_F(Files, RenameNoReplaceMovesAFolderOnlyOntoAFreeName) {
  write_file(root() / ".staging" / "workflow.md", "new");
  write_file(root() / "taken" / "workflow.md", "winner");
  write_file(root() / "taken-file", "a file");

  // A taken name is an ordinary outcome reported as false, for a folder and for a file alike, with
  // both sides left untouched.
  EXPECT_FALSE(rename_no_replace(root() / ".staging", root() / "taken"));
  EXPECT_FALSE(rename_no_replace(root() / ".staging", root() / "taken-file"));
  EXPECT_EQ(read_file(root() / "taken" / "workflow.md"), "winner");
  EXPECT_EQ(read_file(root() / ".staging" / "workflow.md"), "new");

  EXPECT_TRUE(rename_no_replace(root() / ".staging", root() / "free"));
  EXPECT_EQ(read_file(root() / "free" / "workflow.md"), "new");
  EXPECT_FALSE(fs::exists(root() / ".staging"));
  // A missing source is an error, not a taken name, so it throws instead of returning false.
  EXPECT_THROW(rename_no_replace(root() / "gone", root() / "elsewhere"), fs::filesystem_error);
}

}  // namespace
