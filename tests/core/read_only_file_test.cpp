/*
 * Checks that a file opened through ReadOnlyFile can be read at offsets or whole, keeps its
 * content when another file takes over its name, and can be tested for UTF-8 in pieces of a chosen
 * size. Apart from the missing-file case, the tests write their input to a temporary directory
 * first and then open it.
 */
#include "core/read_only_file.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/temp_dir.h"

namespace {

using orvik::core::ReadOnlyFile;
using orvik::testing::write_file;

class ReadOnlyFileTest : public orvik::testing::TempDirTest {};

TEST_F(ReadOnlyFileTest, ReadsPiecesAtOffsetsAndStopsAtTheEnd) {
  write_file(root() / "f.md", "abcdefghij");
  const auto file = ReadOnlyFile::open(root() / "f.md");
  EXPECT_EQ(file->size(), 10u);
  char piece[4];
  ASSERT_EQ(file->read_at(0, piece), 4u);
  EXPECT_EQ(std::string_view(piece, 4), "abcd");
  // Only two of the ten bytes remain from offset 8, so the returned count, not the buffer size,
  // says how much of piece is new.
  ASSERT_EQ(file->read_at(8, piece), 2u);
  EXPECT_EQ(std::string_view(piece, 2), "ij");
  EXPECT_EQ(file->read_at(10, piece), 0u);
  EXPECT_EQ(file->read_all(), "abcdefghij");
}

TEST_F(ReadOnlyFileTest, KeepsTheOpenedFileWhenItIsReplaced) {
  write_file(root() / "f.md", "old text");
  const auto file = ReadOnlyFile::open(root() / "f.md");
  write_file(root() / "g.md", "new, longer text");
  // The rename puts a different file under the name, so a reader that opened the path again would
  // see the new text.
  std::filesystem::rename(root() / "g.md", root() / "f.md");
  EXPECT_EQ(file->read_all(), "old text");
}

TEST_F(ReadOnlyFileTest, AMissingFileIsNotFound) {
  EXPECT_THROW(ReadOnlyFile::open(root() / "missing.md"), orvik::core::NotFoundError);
}

// The check goes piece by piece: a sequence cut by a piece's end must join
// the next piece, and a fault anywhere (also at the very end) must be seen.
TEST_F(ReadOnlyFileTest, Utf8CheckAcrossPieceBoundaries) {
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  struct Case {
    const char* name;
    std::string content;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "plain text, longer than a piece", true},
      {"3-byte sequences cut at every offset", "ab" + euro + euro + "c" + euro + euro + euro, true},
      {"4-byte sequences cut at every offset", "x" + emoji + emoji + "yz" + emoji, true},
      {"stray continuation byte", "abc\x80" "def", false},
      {"invalid lead byte", "abcdefg\xFF", false},
      {"sequence cut by the end of the file", "abcdef" + euro.substr(0, 2), false},
      {"lead byte alone at the end", "abcdefgh\xC3", false},
      {"lead byte followed by ascii across a boundary", "abc\xC3" "defgh", false},
      {"overlong form", "ab\xC0\xAF" "cd", false},
      {"surrogate", "ab\xED\xA0\x80" "cd", false},
  };
  for (const auto& c : cases) {
    write_file(root() / "f.md", c.content);
    const auto file = ReadOnlyFile::open(root() / "f.md");
    // Pieces of 1 cut every multi-byte sequence, and 64 holds every case in one piece. With pieces
    // of 4, "ab" and a euro sign split after E2 82, which leaves AC for the next piece.
    for (std::size_t piece : {1u, 2u, 3u, 4u, 5u, 7u, 64u}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(file->holds_utf8(piece), c.valid);
    }
  }
}

}  // namespace
