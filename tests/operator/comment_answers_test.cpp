// The comment answers are written as text from the records and the listing
// from the one-pass reader; their bytes must stay the one-line JSON of the
// tree the endpoints built before (members in order, ", " and ": "
// separators, non-ASCII and control characters escaped, null for what is
// absent), whatever the file holds.
#include "operator/comment_answers.h"

#include <gtest/gtest.h>

#include "core/json_text.h"
#include "project/comments_model.h"
#include "support/http_client_for_tests.h"
#include "support/operator_api_fixture.h"
#include "support/running_operator.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::core::dump_json_line;
using orvik::project::CommentStatus;
using orvik::project::Reply;
using orvik::project::Thread;
using orvik::testing::http_request;
using orvik::testing::RunningApp;
using orvik::testing::write_file;

// The trees the endpoints built before their answers were written as text.
Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The result is compared byte for byte, so a member added, renamed or moved in reply_json needs
// the same change here.
Json reply_tree(const Reply& reply) {
  return Json{{"id", reply.id},
              {"parent", reply.parent},
              {"author", reply.author},
              {"created", reply.created},
              {"body", reply.body}};
}

// An absent optional becomes null, while a present but empty one stays "". The records below use
// both, since a writer that tests for emptiness would mix them up.
Json thread_tree(const Thread& thread) {
  Json replies = Json::array();
  for (const auto& reply : thread.replies) replies.push_back(reply_tree(reply));
  return Json{{"id", thread.id},
              {"status", std::string(orvik::project::to_string(thread.status))},
              {"stage", optional_json(thread.stage)},
              {"file", optional_json(thread.file)},
              {"author", thread.author},
              {"created", thread.created},
              {"body", thread.body},
              {"resolved_at", optional_json(thread.resolved_at)},
              {"resolved_by", optional_json(thread.resolved_by)},
              {"replies", std::move(replies)}};
}

// Takes the long way, through full Thread records and a JSON tree, to get the reference text for
// the one-pass reader.
std::string listing_as_before(const fs::path& folder) {
  Json threads = Json::array();
  for (const auto& thread : orvik::project::read_comments(folder)) threads.push_back(thread_tree(thread));
  return dump_json_line(threads);
}

// Three records cover the writer: one with its optionals absent, one with awkward text in almost
// every field, and one that is open yet has resolved_by set. The last shows that the resolution
// fields are written as they stand, whatever the status says.
TEST(CommentAnswers, RecordsWriteTheBytesOfTheirTree) {
  Thread plain{"c-1", CommentStatus::open, std::nullopt, std::nullopt, "Ann", "2026-03-02T09:15:00Z", "One",
               std::nullopt, std::nullopt, {}};
  Thread odd = plain;
  odd.status = CommentStatus::resolved;
  odd.stage = "";
  odd.file = "caf\u00e9 \"draft\".md";
  odd.author = "Z\u00f6e \U0001F600 \\ tab\there";
  // Mixes line breaks, control characters, DEL and the line separator U+2028. The last two bytes
  // are the start of a three-byte UTF-8 sequence that never ends, so both writers must also agree
  // on malformed text.
  odd.body = "line\nnext\r\n\x01\x1f\x7f end \u2028 \xe2\x82";
  odd.resolved_at = "2026-03-02T10:00:00Z";
  odd.resolved_by = "";
  odd.replies = {{"r-1", "c-1", "", "", ""}, {"r-2", "c-1", "B\u00e9a", "2026-03-02T11:00:00Z", "> quoted\n\n</script>"}};
  Thread opened_with_resolution = plain;
  opened_with_resolution.resolved_by = "Cy";
  for (const Thread& thread : {plain, odd, opened_with_resolution}) {
    SCOPED_TRACE(thread.author);
    EXPECT_EQ(orvik::operator_app::thread_json(thread), dump_json_line(thread_tree(thread)));
    // Only the second record has replies. The first of them has empty author, time and body, which
    // must come out as "" and not as null.
    for (const Reply& reply : thread.replies) {
      EXPECT_EQ(orvik::operator_app::reply_json(reply), dump_json_line(reply_tree(reply)));
    }
  }
}

class CommentListing : public orvik::testing::OperatorApiTest {
 protected:
  fs::path project() const { return vault() / "projects" / "p"; }
};

// For each file the same text must come from three places: the old tree, the listing function and
// the HTTP endpoint.
TEST_F(CommentListing, TheAnswerIsTheTreeOfBeforeForEveryKindOfFile) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no comments file
    std::size_t threads;
  };
  // Two threads divided by a "---" line: an open one with a stage anchor and one reply, and a
  // resolved one with a file anchor.
  const std::string written =
      "- [ ] **Sam Reviewer** · 2026-03-02 09:15 · stage: `scope-review` <!-- c-20260302091507118-5be2a9d0 -->\n\n"
      "Please add the rollback steps.\n\n"
      "> **Sam Reviewer** · 2026-03-02 09:40 <!-- r-20260302094012006-0c4d7e21 -->\n> Added.\n\n---\n\n"
      "- [x] **Sam Reviewer** · 2026-03-02 10:02 · file: `spec.md` · resolved by Sam Reviewer, 2026-03-02 11:30 "
      "<!-- c-20260302100233950-91aa3b6f -->\n\nTypo in the title.\n";
  std::string crlf;
  // Turns each line feed into CR LF, so "a\nb" becomes "a\r\nb". The thread count must stay 2.
  for (const char c : written) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The hand-edited file has four sections but counts three threads, because "Just a note" has no
  // comment header. Front matter likewise adds no thread, though it is fenced by the same "---"
  // lines that divide sections.
  const Case cases[] = {
      {"no file", std::nullopt, 0},
      {"an empty file", "", 0},
      {"only blank lines and separators", "\n  \n---\n\n---\n", 0},
      {"as the writer writes it", written, 2},
      {"line feeds of Windows", crlf, 2},
      {"a byte-order mark and a front-matter block", "\xef\xbb\xbf---\ntags: [review]\n---\n\n" + written, 2},
      {"hand-edited: a broken section, a stray quote, ids missing or repeated",
       "- [ ] **Ann** · 2026-03-02 09:15\n\nOne\n> quoted by hand\nTwo\n---\nJust a note\n---\n"
       "- [X] **Bob** · 2026-03-02 09:15:30 · resolved by Smith, John, 2026-03-02 10:00\n\n"
       "> **Cy** · 2026-03-02 11:00\n> No id.\n> <!-- r-6 -->\n\n> **Dee** · 2026-03-02 12:00 <!-- r-7 -->\n>\n"
       "---\n- [ ] <!--id:c-1--> **Eve\\*s** · 2026-03-02 09:15 <!-- c-other -->\n\n \\---\n  > quote\n", 3},
      {"the plain header layout",
       "**Ann** · 2026-03-02 09:15\n- [x] resolved (by Bob, 2026-03-02 10:00)\nFirst words <!-- c-1 -->\nmore\n", 1},
      {"the legacy layout",
       "Kept before.\n---\nkind: comment\nid: c-1\nstatus: resolved\nauthor: Ann\ncreated: 2026-03-01T08:00:05Z\n"
       "resolved_by: Bob\nresolved_at: 2026-03-01 09:00\n---\nFirst line.\n"
       "---\nkind: reply\nid: r-1\nparent: c-1\nauthor: Bob\ncreated: 2026-03-01T08:10:00Z\n---\nA reply.\n", 1},
      {"non-ASCII and control characters",
       "- [ ] **Z\u00f6e \U0001F600** · 2026-03-02 09:15 · file: `caf\u00e9.md` <!-- c-1 -->\n\n"
       "Tab\there, bell \x07, escape \x1b[0m, \"quotes\" and \\ \u2028 \u00a0end\n\n"
       "> **\u6771\u4eac** · 2026-03-02 09:40 <!-- r-1 -->\n> \x01 <\\!-- not an id\n", 1},
  };
  // The lambda is called on the spot so that configuration and project are on disk before the App
  // is built, while the server can still be a const local.
  const RunningApp running([this] {
    save_config();
    write_file(project() / "index.md", "---\nclient: C\nphase: stg::01-a\n---\n");
    return make_app();
  }());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, since the "no file" case writes nothing of its own.
    // Removing a file that is not there is no error. One server runs through all cases, so each
    // request must see the file as it is now.
    fs::remove(project() / "comments.md");
    if (c.file) write_file(project() / "comments.md", *c.file);
    const std::string expected = listing_as_before(project());
    // Without this count the comparison would also pass if both readers dropped the same threads.
    EXPECT_EQ(Json::parse(expected).size(), c.threads);
    EXPECT_EQ(orvik::operator_app::comment_listing_json(project()), expected);
    const auto reply = http_request(running.port(), "GET", "/api/projects/p/comments");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body, expected);
  }
}

}  // namespace
