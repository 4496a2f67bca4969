/*
 * Checks which lines search_vault reports for a query, in what order, and which part of each line
 * it marks as the match. The fixture builds a small vault with two projects in a temporary folder,
 * and tests add files to it before searching. Most expectations compare readable rows, made by
 * turning each hit into its place and its snippet with the match in brackets. Together they fix
 * the ranking, the case folding beyond ASCII, the limit, and the files that a search passes over.
 */
#include "project/vault_search.h"

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvik::project::search_vault;
using orvik::project::SearchHit;
using orvik::testing::write_file;

// Where a hit was found and what it shows: "slug/file:line [snippet with the
// match in brackets]".
std::string where(const SearchHit& hit) {
  // Turns a count of code points into a byte offset in the snippet, because a hit's match bounds
  // count characters while std::string::insert counts bytes. For "Ärger & Co" the match end 5
  // becomes byte 6, as "Ä" takes two bytes. A count past the end gives the snippet's size, which
  // is still a valid place to insert.
  const auto at = [&](std::size_t code_points) {
    std::size_t bytes = 0;
    for (std::size_t seen = 0; bytes < hit.snippet.size() && seen < code_points; ++seen) {
      ++bytes;
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are stepped over together
      // with its first byte.
      while (bytes < hit.snippet.size() &&
             (static_cast<unsigned char>(hit.snippet[bytes]) & 0xC0) == 0x80)
        ++bytes;
    }
    return bytes;
  };
  std::string shown = hit.snippet;
  // The closing bracket goes in first. Inserting the opening one earlier would shift the text and
  // put the closing one a byte too far left.
  shown.insert(at(hit.match_end), "]");
  shown.insert(at(hit.match_start), "[");
  return hit.slug + "/" + hit.file + ":" + std::to_string(hit.line) + " " + shown;
}

// Keeps the order in which search_vault returns the hits, so comparing rows checks the ranking as
// well as the content.
std::vector<std::string> found(const fs::path& vault, std::string_view query,
                               std::size_t limit = 50) {
  std::vector<std::string> rows;
  for (const auto& hit : search_vault(vault, query, limit)) rows.push_back(where(hit));
  return rows;
}

class VaultSearch : public orvik::testing::TempDirTest {
 protected:
  // Two projects; "older" entered its stage first, so it comes second.
  void SetUp() override {
    project("newer", "Ärger & Co", "2026-03-02");
    project("older", "Müller Translations", "2025-01-10");
    write_file(folder("newer") / "brief.md",
               "# Brief\nThe client is angry: ÄRGER everywhere.\nno match\n");
    write_file(folder("newer") / "notes.md", "A note on ärger.\n");
    write_file(folder("newer") / "comments.md",
               "- [ ] **Sam** · 2026-03-02 09:15 <!-- c-1 -->\n  Mind the Ärger here.\n");
    write_file(folder("older") / "Spec.MD", "line one\r\nthe red fox jumps\r\n");
  }

  // The vault lies one level below the temporary root, which leaves room for files outside it,
  // such as the target of a link that leads out.
  fs::path vault() const { return root() / "vault"; }
  fs::path folder(const std::string& slug) const { return vault() / "projects" / slug; }
  void project(const std::string& slug, const std::string& client,
               const std::string& entered) const {
    write_file(folder(slug) / "index.md", "---\ntags: [ai-translator-project]\nclient: " + client +
                                              "\nphase: stg::01-a\nphase_entered: " + entered +
                                              "\n---\n# " + client + "\n");
  }
};

TEST_F(VaultSearch, FindsClientsFilesNotesAndCommentsBestFirstIgnoringCaseInEveryScript) {
  // Rows come by kind and not by file name: client, then other files, then notes, then comments.
  // By name, comments.md would stand before index.md.
  EXPECT_EQ(found(vault(), "ärger"),
            (std::vector<std::string>{
                "newer/index.md:3 [Ärger] & Co",
                "newer/brief.md:2 The client is angry: [ÄRGER] everywhere.",
                "newer/notes.md:1 A note on [ärger].",
                "newer/comments.md:2   Mind the [Ärger] here.",
            }));
  // A phrase as typed, spaces included; a line ending in CR is one line.
  EXPECT_EQ(found(vault(), "RED FOX"),
            (std::vector<std::string>{"older/Spec.MD:2 the [red fox] jumps"}));
  // Two spaces in the query do not match the single one in the file, since white space is compared
  // as typed.
  EXPECT_EQ(found(vault(), "red  fox"), std::vector<std::string>{});
  EXPECT_EQ(found(vault(), "müller"),
            (std::vector<std::string>{"older/index.md:3 [Müller] Translations"}));
  // The limit keeps the best.
  EXPECT_EQ(found(vault(), "ärger", 2),
            (std::vector<std::string>{
                "newer/index.md:3 [Ärger] & Co",
                "newer/brief.md:2 The client is angry: [ÄRGER] everywhere.",
            }));
}

TEST_F(VaultSearch, EachLineHoldingTheQueryIsOneHitAndNoMatchSpansALine) {
  write_file(folder("older") / "many.md", "a fox\nno\nfox and fox\n\nÜber FOX\r\nlast fox");
  // Files by name, in byte order: "Spec.MD" before "many.md".
  EXPECT_EQ(found(vault(), "fox"), (std::vector<std::string>{
                                       "older/Spec.MD:2 the red [fox] jumps",
                                       "older/many.md:1 a [fox]",
                                       "older/many.md:3 [fox] and fox",
                                       "older/many.md:5 Über [FOX]",
                                       "older/many.md:6 last [fox]",
                                   }));
  EXPECT_EQ(found(vault(), "fox\nno"), std::vector<std::string>{});
}

// Lowering the Kelvin sign shrinks it from three bytes to one, so offsets found in lowered text do
// not fit the original line. The brackets in the expected rows show that the match is mapped back
// correctly.
TEST_F(VaultSearch, FindsLettersThatLowerToAsciiLinksInsideTheProjectAndMatchesAtTheEdgesOfAFile) {
  // The Kelvin sign lowers to "k".
  write_file(folder("older") / "physics.md", "\xe2\x84\xaa is the kelvin sign\n");
  // The relative target is resolved from the link's own folder, so it stays inside the project,
  // and the same line is reported under both names.
  fs::create_symlink("physics.md", folder("older") / "units.md");
  EXPECT_EQ(found(vault(), "K IS"), (std::vector<std::string>{
                                        "older/physics.md:1 [\xe2\x84\xaa is] the kelvin sign",
                                        "older/units.md:1 [\xe2\x84\xaa is] the kelvin sign",
                                    }));
  write_file(folder("older") / "edges.md", "Fox first\nand last: fox");
  EXPECT_EQ(found(vault(), "fox"), (std::vector<std::string>{
                                       "older/Spec.MD:2 the red [fox] jumps",
                                       "older/edges.md:1 [Fox] first",
                                       "older/edges.md:2 and last: [fox]",
                                   }));
}

TEST_F(VaultSearch, ManyProjectsGiveTheirHitsInListingOrderUpToTheLimit) {
  // Enough projects for more than one thread to search them; entered on
  // the same day, after the fixture's two, they keep their folders' order.
  std::vector<std::string> all;
  for (int i = 0; i < 100; ++i) {
    char slug[8];
    // Zero padding makes the byte order of the folder names agree with the numbers, so the rows
    // collected in this loop are already in the expected order.
    std::snprintf(slug, sizeof slug, "p%03d", i);
    project(slug, "Client", "2024-06-01");
    write_file(folder(slug) / "a.md", "a hit\nno\nHit again\n");
    all.push_back(std::string(slug) + "/a.md:1 a [hit]");
    all.push_back(std::string(slug) + "/a.md:3 [Hit] again");
  }
  EXPECT_EQ(found(vault(), "hit", 500), all);
  // Each project gives two hits, so 45 takes p000 to p021 whole and only the first hit of p022.
  // The cut must fall there however the threads finish.
  EXPECT_EQ(found(vault(), "hit", 45), std::vector<std::string>(all.begin(), all.begin() + 45));
}

TEST_F(VaultSearch, PassesOverWhatATranslatorDoesNotSeeOrCannotRead) {
  const std::string needle = "needle";
  write_file(folder("newer") / ".hidden.md", needle);
  write_file(folder("newer") / ".history" / "stg::01-a.jsonl", needle);
  write_file(folder("newer") / ".history" / "stg::01-a.before" / "brief.md", needle);
  write_file(folder("newer") / "events.md", needle);
  write_file(folder("newer") / "drafts" / "deep.md", needle);
  write_file(folder("newer") / "notes.txt", needle);
  // The query itself is readable here, but the bad bytes after it exclude the whole file.
  write_file(folder("newer") / "binary.md", std::string("needle \xff\xfe not UTF-8"));
  write_file(root() / "elsewhere.md", needle);
  // Unlike a link to a file in the same project, this one leads out of the project and is not
  // followed.
  fs::create_symlink(root() / "elsewhere.md", folder("newer") / "outside.md");
  write_file(vault() / "projects" / ".deleted-gone-20260101T000000Z-abcdef" / "index.md",
             "---\ntags: [ai-translator-project]\nclient: needle\nphase: closed\n---\n");
  write_file(vault() / "projects" / ".deleted-gone-20260101T000000Z-abcdef" / "brief.md", needle);
  // The one file that must be found. Without it, a search that read nothing at all would pass too.
  write_file(folder("older") / "found.md", "the needle\n");

  EXPECT_EQ(found(vault(), needle), (std::vector<std::string>{"older/found.md:1 the [needle]"}));
}

TEST_F(VaultSearch, ALongLineIsShownAroundItsMatch) {
  const std::string before(300, 'a');
  const std::string after(300, 'b');
  write_file(folder("older") / "long.md", before + "é needle" + after + "\n");
  // Calls the search directly because the checks need the raw snippet and bounds, not a formatted
  // row.
  const auto hits = search_vault(vault(), "NEEDLE", 5);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(orvik::core::count_code_points(hits[0].snippet), orvik::project::SNIPPET_LENGTH);
  // "é" is two bytes and the space one, so the match begins 3 bytes after the position found. The
  // match length in the next check is in characters.
  EXPECT_EQ(hits[0].snippet.substr(hits[0].snippet.find("é") + 3, 6), "needle");
  EXPECT_EQ(hits[0].match_end - hits[0].match_start, 6u);
  EXPECT_EQ(where(hits[0]).find("[needle]") != std::string::npos, true);
}

}  // namespace
