#include "core/files.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/caught_error.h"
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
  write_file(target, "old content that is longer");
  atomic_write_text(target, "new");
  EXPECT_EQ(read_file(target), "new");
  EXPECT_FALSE(fs::exists(root() / "index.md.tmp"));
}

TEST_F(Files, AtomicWriteThroughSymbolicLinkKeepsTheLink) {
  write_file(root() / "real" / "doc.md", "old");
  fs::create_symlink(root() / "real" / "doc.md", root() / "link.md");
  atomic_write_text(root() / "link.md", "new");
  EXPECT_TRUE(fs::is_symlink(root() / "link.md"));
  EXPECT_EQ(read_file(root() / "real" / "doc.md"), "new");
}

TEST_F(Files, AtomicWriteIntoMissingFolderFailsWithoutLeftovers) {
  EXPECT_THROW(atomic_write_text(root() / "missing" / "x.md", "a"), fs::filesystem_error);
  EXPECT_TRUE(fs::is_empty(root()));
}

TEST_F(Files, ReadingReportsMissingFilesAndUndecodableBytes) {
  EXPECT_THROW(read_text_file(root() / "none.md"), NotFoundError);
  write_file(root() / "latin1.md", "caf\xe9!");
  EXPECT_EQ(error_message<InvalidInputError>([&] { read_text_file(root() / "latin1.md"); }),
            "'utf-8' codec can't decode byte 0xe9 in position 3: invalid continuation byte");
}

TEST_F(Files, RenameNoReplaceMovesAFolderOnlyOntoAFreeName) {
  write_file(root() / ".staging" / "workflow.md", "new");
  write_file(root() / "taken" / "workflow.md", "winner");
  write_file(root() / "taken-file", "a file");

  EXPECT_FALSE(rename_no_replace(root() / ".staging", root() / "taken"));
  EXPECT_FALSE(rename_no_replace(root() / ".staging", root() / "taken-file"));
  EXPECT_EQ(read_file(root() / "taken" / "workflow.md"), "winner");
  EXPECT_EQ(read_file(root() / ".staging" / "workflow.md"), "new");

  EXPECT_TRUE(rename_no_replace(root() / ".staging", root() / "free"));
  EXPECT_EQ(read_file(root() / "free" / "workflow.md"), "new");
  EXPECT_FALSE(fs::exists(root() / ".staging"));
  EXPECT_THROW(rename_no_replace(root() / "gone", root() / "elsewhere"), fs::filesystem_error);
}

}  // namespace
