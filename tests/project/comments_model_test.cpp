/*
 * Pins down how comments.md is read and rewritten, working on real files in a temporary directory.
 * Tests either write raw file text or build it through add_thread, add_reply, set_status and
 * delete_thread, then compare the file's exact bytes, the records read back, or the compact
 * strings made by describe. The fixture's threads() is the shared way back from file to records.
 * Instants are passed in wherever a time is checked exactly, while the random tail of a minted id
 * is taken from the returned record and spliced into the expected text. Smaller tests cover the id
 * and date helpers on their own.
 */
#include "project/comments_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include "core/errors.h"
#include "core/quoting.h"
#include "core/utf8.h"
#include "project/comments_reader.h"
#include "support/caught_error.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::project;
using namespace orvik::project::detail;
using orvik::core::InvalidInputError;
using orvik::core::LookupError;
using orvik::core::SystemTime;
using orvik::testing::caught;
using orvik::testing::error_message;
using orvik::testing::read_file;
using orvik::testing::write_file;

// Adds the clock parts to a sys_days value, so the result is a UTC instant that the machine's zone
// cannot shift. The microsecond argument exists to show truncation: 118999 must come out as 118
// milliseconds, not 119.
SystemTime utc(int year, unsigned month, unsigned day, int hour, int minute, int second,
               int microsecond = 0) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} +
         seconds{second} + microseconds{microsecond};
}

// One line per thread, replies after "|", so that a table can state what a
// file reads as.
std::string describe(const Thread& t) {
  using orvik::core::quote_value;
  // The expected strings in the tables below depend on this exact layout, so a change in wording
  // or order here breaks them together. quote_value puts text in single quotes and shows a line
  // break as \n, which keeps a body of several lines on one line.
  std::string out = t.id + " " + std::string(to_string(t.status)) + " by " + quote_value(t.author) +
                    " at " + t.created;
  // Optional fields are added only when set. An unset stage therefore leaves no trace, while a
  // stage holding an empty string would show as "stage=" and make the comparison fail.
  if (t.stage) out += " stage=" + *t.stage;
  if (t.file) out += " file=" + *t.file;
  if (t.resolved_by) out += " resolved_by=" + quote_value(*t.resolved_by);
  if (t.resolved_at) out += " resolved_at=" + *t.resolved_at;
  out += " body=" + quote_value(t.body);
  // The parent id is printed with the reply, so a reply that hangs under the right thread but
  // names another parent is still noticed.
  for (const Reply& r : t.replies) {
    out += " | " + r.id + " of " + r.parent + " by " + quote_value(r.author) + " at " + r.created +
           " body=" + quote_value(r.body);
  }
  return out;
}

std::vector<std::string> describe(const std::vector<Thread>& threads) {
  std::vector<std::string> out;
  for (const Thread& t : threads) out.push_back(describe(t));
  return out;
}

// A minted id is the kind letter, 17 digits (8 for the date, 6 for the time, 3 for milliseconds)
// and 8 hex digits. regex_match must cover the whole string, so an id derived from a date, such as
// c-20260302091500 with 14 digits and no tail, does not pass.
bool is_minted(const std::string& id, char kind) {
  return std::regex_match(id, std::regex(std::string(1, kind) + "-[0-9]{17}-[0-9a-f]{8}"));
}

// Fixture for tests that need the file. root() stands for the project directory given to the
// operations, and file() is the path they are expected to use inside it.
class CommentsFile : public orvik::testing::TempDirTest {
 protected:
  fs::path file() const { return root() / "comments.md"; }
  std::string text() const { return read_file(file()); }
  // Replaces the content as a whole, which lets the table tests reuse one path for case after
  // case.
  void write(std::string_view content) const { write_file(file(), content); }
  // Every read also goes through the listing's one-pass reader, which must
  // see the same threads.
  std::vector<Thread> threads() const {
    std::vector<Thread> read = read_comments(root());
    std::vector<Thread> visited;
    for_each_thread(root(), [&](const Thread& thread) { visited.push_back(thread); });
    // The expectation is not fatal, so the caller still gets the list from read_comments and a
    // difference between the two readers is reported beside the test's own failures.
    EXPECT_EQ(describe(visited), describe(read));
    return read;
  }
};

// The example file of two threads, as the system writes it.
constexpr std::string_view kExample =
    "- [ ] **Sam Reviewer** · 2026-03-02 09:15 · stage: `scope-review` "
    "<!-- c-20260302091507118-5be2a9d0 -->\n"
    "\n"
    "Please add the rollback steps.\n"
    "\n"
    "> **Sam Reviewer** · 2026-03-02 09:40 <!-- r-20260302094012006-0c4d7e21 -->\n"
    "> Added to the revised version.\n"
    "\n"
    "---\n"
    "\n"
    "- [x] **Sam Reviewer** · 2026-03-02 10:02 · file: `spec.md` · resolved by Sam Reviewer, "
    "2026-03-02 11:30 <!-- c-20260302100233950-91aa3b6f -->\n"
    "\n"
    "Typo in the title.\n";

// Builds the two-thread example step by step and compares the bytes. The order of calls matters,
// because threads and replies are appended and the expected text lists them in that order.
TEST_F(CommentsFile, OperationsWriteTheTaskLineFormByteForByte) {
  const Thread first = add_thread(root(), "  Please add the rollback steps.\n", "Sam Reviewer",
                                  "scope-review", std::nullopt, utc(2026, 3, 2, 9, 15, 7, 118999));
  EXPECT_TRUE(is_minted(first.id, 'c'));
  // The first 20 characters are "c-", the 17 digits and the next dash; what follows is random. The
  // digits end in 118 because 118999 microseconds are cut down to whole milliseconds.
  EXPECT_EQ(first.id.substr(0, 20), "c-20260302091507118-");
  // The returned record keeps the seconds, although the header line has room for minutes only. The
  // last check of this test shows the other side: read back from the file, the same thread is
  // created at 09:15:00.
  EXPECT_EQ(first.created, "2026-03-02T09:15:07Z");
  EXPECT_EQ(first.body, "Please add the rollback steps.");
  // A single section: no separator, one final line feed.
  EXPECT_EQ(text(), "- [ ] **Sam Reviewer** · 2026-03-02 09:15 · stage: `scope-review` <!-- " +
                        first.id + " -->\n\nPlease add the rollback steps.\n");

  const Reply reply = add_reply(root(), first.id, "Added to the revised version.", "Sam Reviewer",
                                utc(2026, 3, 2, 9, 40, 12, 6000));
  // The 6000 microseconds become 6 milliseconds, padded to 006 so that the digit count stays
  // fixed.
  EXPECT_EQ(reply.id.substr(0, 20), "r-20260302094012006-");
  EXPECT_EQ(reply.parent, first.id);
  const Thread second = add_thread(root(), "Typo in the title.", "Sam Reviewer", std::nullopt,
                                   "spec.md", utc(2026, 3, 2, 10, 2, 33, 950000));
  const Thread resolved = set_status(root(), second.id, CommentStatus::resolved, "Sam Reviewer",
                                     utc(2026, 3, 2, 11, 30, 0));
  EXPECT_EQ(resolved.resolved_at, "2026-03-02T11:30:00Z");

  std::string expected(kExample);
  // The replaced length is taken from the new id. That works because old and new ids are both 28
  // characters long: 2 for the prefix, 17 digits, a dash and 8 hex digits.
  expected.replace(expected.find("c-20260302091507118-5be2a9d0"), first.id.size(), first.id);
  expected.replace(expected.find("r-20260302094012006-0c4d7e21"), reply.id.size(), reply.id);
  expected.replace(expected.find("c-20260302100233950-91aa3b6f"), second.id.size(), second.id);
  EXPECT_EQ(text(), expected);
  EXPECT_EQ(threads()[0].created, "2026-03-02T09:15:00Z");
}

// Compares whole Thread records instead of described strings, so fields are checked in their
// stored types. The first thread's status is not assigned here, which means a default Thread has
// to count as open.
TEST_F(CommentsFile, ReadsTheTaskLineFormIntoRecords) {
  write(kExample);
  Thread first;
  first.id = "c-20260302091507118-5be2a9d0";
  first.stage = "scope-review";
  first.author = "Sam Reviewer";
  first.created = "2026-03-02T09:15:00Z";
  first.body = "Please add the rollback steps.";
  first.replies = {{"r-20260302094012006-0c4d7e21", first.id, "Sam Reviewer",
                    "2026-03-02T09:40:00Z", "Added to the revised version."}};
  Thread second;
  second.id = "c-20260302100233950-91aa3b6f";
  second.status = CommentStatus::resolved;
  second.file = "spec.md";
  second.author = "Sam Reviewer";
  second.created = "2026-03-02T10:02:00Z";
  second.body = "Typo in the title.";
  second.resolved_at = "2026-03-02T11:30:00Z";
  second.resolved_by = "Sam Reviewer";
  EXPECT_EQ(threads(), (std::vector<Thread>{first, second}));

  // Rewriting what was read gives the same bytes.
  set_status(root(), second.id, CommentStatus::resolved, "Sam Reviewer", utc(2026, 3, 2, 11, 30, 45));
  // The new resolution time is 11:30:45, yet the header shows minutes only and prints 11:30 again.
  // This is why a fresh stamp still leaves the bytes equal.
  EXPECT_EQ(text(), kExample);
}

// In this form the status sits on the line below the header, and the id may be in the header, on a
// line of its own with or without "id:", or at the end of a reply. The separators here stand both
// with and without blank lines around them.
TEST_F(CommentsFile, ReadsThePlainHeaderFormAndRewritesItAsTaskLines) {
  write(
      "**Ann** · 2026-03-01 08:00 · stage: `intake` <!-- c-1 -->\n"
      "- [ ] resolved\n"
      "\n"
      "Open question.\n"
      "\n"
      "> **Bob** · 2026-03-01 09:00\n"
      "> Answer.\n"
      "> <!-- r-1 -->\n"
      "\n"
      "---\n"
      "\n"
      "**Ann** · 2026-03-01 10:00:30 · file: `a.md`\n"
      "- [x] resolved (by Cy, 2026-03-01 11:00)\n"
      "<!-- id: c-2 -->\n"
      "\n"
      "Fixed.\n"
      "---\n"
      "**Dee** · 2026-03-01 12:00\n"
      "- [X] resolved\n");
  // The last thread carries no id, so one is derived from its date: 2026-03-01 12:00 gives
  // c-20260301120000. It is also resolved without a resolver, which leaves both resolution fields
  // unset.
  EXPECT_EQ(describe(threads()),
            (std::vector<std::string>{
                "c-1 open by 'Ann' at 2026-03-01T08:00:00Z stage=intake body='Open question.' | "
                "r-1 of c-1 by 'Bob' at 2026-03-01T09:00:00Z body='Answer.'",
                "c-2 resolved by 'Ann' at 2026-03-01T10:00:30Z file=a.md resolved_by='Cy' "
                "resolved_at=2026-03-01T11:00:00Z body='Fixed.'",
                "c-20260301120000 resolved by 'Dee' at 2026-03-01T12:00:00Z body=''"}));

  // The thread is open already, but set_status writes the file anyway. That converts the other
  // sections to task lines too, not just the one named here.
  set_status(root(), "c-1", CommentStatus::open, "Ann");
  // The rewrite costs the second thread its seconds, 10:00:30 becoming 10:00, and writes the
  // derived id of the third into its header. An empty body still gets its own empty line after the
  // blank one.
  EXPECT_EQ(text(),
            "- [ ] **Ann** · 2026-03-01 08:00 · stage: `intake` <!-- c-1 -->\n"
            "\n"
            "Open question.\n"
            "\n"
            "> **Bob** · 2026-03-01 09:00 <!-- r-1 -->\n"
            "> Answer.\n"
            "\n---\n\n"
            "- [x] **Ann** · 2026-03-01 10:00 · file: `a.md` · resolved by Cy, 2026-03-01 11:00 "
            "<!-- c-2 -->\n"
            "\n"
            "Fixed.\n"
            "\n---\n\n"
            "- [x] **Dee** · 2026-03-01 12:00 <!-- c-20260301120000 -->\n"
            "\n"
            "\n");
}

// In the legacy form a block of keys and a body alternate between separator lines, and a reply
// finds its thread through its parent key rather than by position. Values may be bare or in single
// or double quotes.
TEST_F(CommentsFile, ReadsTheLegacyFormAndRewritesItAsTaskLines) {
  write(
      "Comments kept before the task-line layout.\n"
      "---\n"
      "kind: comment\n"
      "id: c-1\n"
      "status: resolved\n"
      "author: Ann\n"
      "created: 2026-03-01T08:00:05Z\n"
      "stage: intake\n"
      "resolved_at: '2026-03-01T09:00:00Z'\n"
      "resolved_by: Bob\n"
      "---\n"
      "First line.\n"
      "\n"
      "Second line.\n"
      "---\n"
      "kind: reply\n"
      "id: r-1\n"
      "parent: c-1\n"
      "author: Bob\n"
      "created: \"2026-03-01T08:30:00Z\"\n"
      "---\n"
      "Done.\n");
  EXPECT_EQ(describe(threads()),
            (std::vector<std::string>{
                "c-1 resolved by 'Ann' at 2026-03-01T08:00:05Z stage=intake resolved_by='Bob' "
                "resolved_at=2026-03-01T09:00:00Z body='First line.\\n\\nSecond line.' | "
                "r-1 of c-1 by 'Bob' at 2026-03-01T08:30:00Z body='Done.'"}));

  set_status(root(), "c-1", CommentStatus::open, "Ann");
  // The introduction stays as a section of its own ahead of the thread. Reopening drops the
  // resolver and date, the seconds of 08:00:05 are lost, and the reply moves into the quote block
  // of its parent.
  EXPECT_EQ(text(),
            "Comments kept before the task-line layout.\n"
            "\n---\n\n"
            "- [ ] **Ann** · 2026-03-01 08:00 · stage: `intake` <!-- c-1 -->\n"
            "\n"
            "First line.\n"
            "\n"
            "Second line.\n"
            "\n"
            "> **Bob** · 2026-03-01 08:30 <!-- r-1 -->\n"
            "> Done.\n");
}

// Covers hand-made legacy values: a number as id, a date without a time, which reads as midnight,
// and a time without a zone, which reads as UTC. An unknown status or a parent that does not exist
// keeps a document out of the result.
TEST_F(CommentsFile, LegacyThreadsSurviveTheirFirstRewrite) {
  write(
      "---\n"
      "kind: comment\nid: 42\nstatus: open\nauthor: Ann\ncreated: 2026-03-01\n"
      "---\n"
      "Numbered by hand.\n"
      "---\n"
      "kind: reply\nid: 7\nparent: 42\nauthor: Bob\ncreated: 2026-03-01 09:15:00\n"
      "---\n"
      "Seen.\n"
      "---\n"
      "kind: comment\nid: c-2\nstatus: pending\nauthor: Cy\ncreated: 2026-03-01T10:00:00Z\n"
      "---\n"
      "A status the reader does not know.\n"
      "---\n"
      "kind: reply\nid: r-9\nparent: c-missing\nauthor: Dee\ncreated: 2026-03-01T11:00:00Z\n"
      "---\n"
      "An orphan.\n");
  EXPECT_EQ(describe(threads()),
            (std::vector<std::string>{
                "42 open by 'Ann' at 2026-03-01T00:00:00Z body='Numbered by hand.' | "
                "7 of 42 by 'Bob' at 2026-03-01T09:15:00Z body='Seen.'"}));

  // "42" cannot ride in an id comment: the thread gets a minted id, keeps its
  // reply, and the documents the reader skipped stay in the file.
  const Thread changed = set_status(root(), "42", CommentStatus::resolved, "Ann");
  // The caller has to go on with the returned id, since "42" no longer names the thread after this
  // call.
  EXPECT_TRUE(is_minted(changed.id, 'c'));
  const auto after = threads();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, changed.id);
  EXPECT_EQ(after[0].body, "Numbered by hand.");
  ASSERT_EQ(after[0].replies.size(), 1u);
  EXPECT_TRUE(is_minted(after[0].replies[0].id, 'r'));
  // The parent has to change along with the thread's id, or the reply would point at an id that is
  // gone.
  EXPECT_EQ(after[0].replies[0].parent, changed.id);
  // The backslash turns the separators inside the skipped documents into plain text. Left as they
  // were, they would split the kept text into new sections on the next read.
  EXPECT_NE(text().find("\\---\nkind: comment\nid: c-2\nstatus: pending\n"), std::string::npos);
  EXPECT_NE(text().find("\\---\nAn orphan.\n"), std::string::npos);
}

// Both ids come from the same instant, so the random tail is what tells them apart. In the last
// case 999 microseconds are less than a millisecond and give 000.
TEST(CommentIds, MintedIdsCarryTheInstantToTheMillisecondAndARandomTail) {
  const std::string a = _make_id_from_stamp("c", utc(2026, 3, 2, 9, 15, 7, 118999));
  const std::string b = _make_id_from_stamp("c", utc(2026, 3, 2, 9, 15, 7, 118999));
  EXPECT_TRUE(std::regex_match(a, std::regex("c-20260302091507118-[0-9a-f]{8}")));
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::regex_match(_make_id_from_stamp("r", utc(2026, 12, 31, 23, 59, 59, 999)),
                               std::regex("r-20261231235959000-[0-9a-f]{8}")));
}

// A derived id has no milliseconds and no tail, so two threads dated in the same minute can end up
// with the same one. Text without digits, such as "soon", is used as it is, which avoids an empty
// id.
TEST(CommentIds, DerivedIdsAreTheDigitsOfTheDate) {
  EXPECT_EQ(_derive_id_from_iso("c", "2026-03-02T09:15:00Z"), "c-20260302091500");
  EXPECT_EQ(_derive_id_from_iso("r", "2026-03-02T09:15:07Z"), "r-20260302091507");
  EXPECT_EQ(_derive_id_from_iso("c", "soon"), "c-soon");
}

// Both helpers rearrange text and hand back what they do not recognise unchanged, such as
// "2026-03-02T09" or "2026-03-02 0915". An offset is cut off without converting the time: 09:15 at
// +01:00 still shows as 09:15.
TEST(CommentDates, ConvertBetweenIsoAndDisplayForms) {
  const std::vector<std::pair<std::string, std::string>> to_display = {
      {"2026-03-02T09:15:07Z", "2026-03-02 09:15"},
      {"2026-03-02T09:15:07.118+01:00", "2026-03-02 09:15"},
      {"2026-03-02T09:15-05:00", "2026-03-02 09:15"},
      {"2026-03-02", "2026-03-02"},
      {"2026-03-02T09", "2026-03-02T09"},
  };
  for (const auto& [iso, display] : to_display) {
    SCOPED_TRACE(iso);
    EXPECT_EQ(_format_date(iso), display);
  }
  // Missing seconds become 00 and a Z is added. A date alone gets neither, and surrounding spaces
  // are trimmed first.
  const std::vector<std::pair<std::string, std::string>> to_iso = {
      {" 2026-03-02 09:15 ", "2026-03-02T09:15:00Z"},
      {"2026-03-02 09:15:07", "2026-03-02T09:15:07Z"},
      {"2026-03-02T09:15:07Z", "2026-03-02T09:15:07Z"},
      {"2026-03-02", "2026-03-02"},
      {"2026-03-02 0915", "2026-03-02 0915"},
  };
  for (const auto& [display, iso] : to_iso) {
    SCOPED_TRACE(display);
    EXPECT_EQ(_parse_date(display), iso);
  }
}

// Unlike the text helpers, _iso_z does convert offsets, given in minutes east of UTC. 01:15:07 at
// +120 becomes 23:15:07 on the day before, and 23:00 at -90 becomes 00:30 on the day after.
// Without an offset the time counts as UTC, and fractions are dropped, so .999999 does not round
// up.
TEST(CommentDates, InstantsBecomeUtcTextWithWholeSeconds) {
  using orvik::core::Date;
  using orvik::core::DateTime;
  EXPECT_EQ(_iso_z(utc(2026, 3, 2, 9, 15, 7, 999999)), "2026-03-02T09:15:07Z");
  EXPECT_EQ(_iso_z(DateTime{Date{2026, 3, 2}, 9, 15, 7, 500000, std::nullopt}),
            "2026-03-02T09:15:07Z");
  EXPECT_EQ(_iso_z(DateTime{Date{2026, 3, 2}, 1, 15, 7, 0, 120}), "2026-03-01T23:15:07Z");
  EXPECT_EQ(_iso_z(DateTime{Date{2026, 3, 2}, 23, 0, 0, 0, -90}), "2026-03-03T00:30:00Z");
}

TEST_F(CommentsFile, TheFileShowsUtcWhateverTheLocalZone) {
  const char* saved = std::getenv("TZ");
  // Copied before the variable is changed, because the pointer from getenv may not survive a
  // setenv. The pointer itself serves later only to tell an unset variable from an empty one.
  const std::string previous = saved ? saved : "";
  ::setenv("TZ", "IST-5:30", 1);
  ::tzset();
  // In POSIX notation "IST-5:30" lies 5:30 ahead of UTC, so a header written in local time would
  // show 14:45 instead of 09:15.
  add_thread(root(), "Body", "Ann", std::nullopt, std::nullopt, utc(2026, 3, 2, 9, 15, 7));
  // The zone belongs to the whole process, so it is put back before the check for the sake of
  // later tests.
  saved ? ::setenv("TZ", previous.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
  const std::string expected = "- [ ] **Ann** · 2026-03-02 09:15 <!-- ";
  EXPECT_EQ(text().substr(0, expected.size()), expected);
}

// A directory in the file's place counts as no comments too, rather than as an error.
TEST_F(CommentsFile, AMissingFileHasNoThreads) {
  EXPECT_TRUE(threads().empty());
  fs::create_directory(file());
  EXPECT_TRUE(threads().empty());
}

TEST_F(CommentsFile, BlankBodiesAreRefusedBeforeAnythingIsRead) {
  EXPECT_EQ(error_message<InvalidInputError>([&] { add_thread(root(), " \n\t ", "Ann"); }),
            "comment body is empty");
  // Neither the file nor the thread exists, yet the message is about the body. This fixes the
  // order: the body is checked before the id is looked up.
  EXPECT_EQ(error_message<InvalidInputError>([&] { add_reply(root(), "c-unknown", "  ", "Ann"); }),
            "reply body is empty");
  EXPECT_FALSE(fs::exists(file()));
}

// A reply or a status change for an unknown id throws a LookupError that carries the id, while
// deleting one is a quiet no-op.
TEST_F(CommentsFile, UnknownIdsFailReplyAndStatusAndLeaveTheFileAlone) {
  write(kExample);
  const auto stamp = fs::last_write_time(file());
  const auto error = caught<LookupError>([&] { add_reply(root(), "c-nope", "Hello", "Ann"); });
  ASSERT_TRUE(error) << "no error";
  EXPECT_EQ(error->key(), "c-nope");
  EXPECT_THROW(set_status(root(), "c-nope", CommentStatus::resolved, "Ann"), LookupError);
  delete_thread(root(), "c-nope");
  EXPECT_EQ(text(), kExample);
  // The write time is compared besides the text, because rewriting the same bytes would pass the
  // text check alone.
  EXPECT_EQ(fs::last_write_time(file()), stamp);
}

// Resolving a thread twice is allowed, and the later call replaces both the name and the time of
// the earlier one.
TEST_F(CommentsFile, ResolvingStampsTheResolverAndReopeningClearsIt) {
  const Thread thread = add_thread(root(), "Body", "Ann", std::nullopt, std::nullopt,
                                   utc(2026, 3, 2, 9, 0, 0));
  set_status(root(), thread.id, CommentStatus::resolved, "Bob", utc(2026, 3, 2, 10, 0, 0));
  const Thread again =
      set_status(root(), thread.id, CommentStatus::resolved, "Cy", utc(2026, 3, 2, 11, 0, 0));
  EXPECT_EQ(again.resolved_by, "Cy");
  EXPECT_EQ(threads()[0].resolved_at, "2026-03-02T11:00:00Z");

  const Thread reopened = set_status(root(), thread.id, CommentStatus::open, "Dee");
  EXPECT_EQ(reopened.status, CommentStatus::open);
  EXPECT_EQ(reopened.resolved_at, std::nullopt);
  EXPECT_EQ(reopened.resolved_by, std::nullopt);
  // Whole records can be compared because the thread was created at exactly 09:00:00. Any seconds
  // would be in the returned record's past but not in the file, which keeps minutes.
  EXPECT_EQ(threads(), std::vector<Thread>{reopened});
}

// Empty strings for stage and file are treated like unset ones. The header states a resolution as
// a name followed by a date, so without a name the date is left out as well and only the ticked
// box remains.
TEST_F(CommentsFile, AResolutionWithoutResolverIsNotWritten) {
  const Thread thread = add_thread(root(), "Body", "Ann", "", "", utc(2026, 3, 2, 9, 0, 0));
  set_status(root(), thread.id, CommentStatus::resolved, "");
  EXPECT_EQ(text(), "- [x] **Ann** · 2026-03-02 09:00 <!-- " + thread.id + " -->\n\nBody\n");
  const Thread read = threads().at(0);
  EXPECT_EQ(read.status, CommentStatus::resolved);
  EXPECT_EQ(read.resolved_by, std::nullopt);
  EXPECT_EQ(read.resolved_at, std::nullopt);
  EXPECT_EQ(read.stage, std::nullopt);
  EXPECT_EQ(read.file, std::nullopt);
}

TEST_F(CommentsFile, DeletingTheLastThreadRemovesTheFile) {
  const Thread first = add_thread(root(), "One", "Ann", std::nullopt, std::nullopt, utc(2026, 3, 2, 9, 0, 0));
  const Thread second = add_thread(root(), "Two", "Ann", std::nullopt, std::nullopt, utc(2026, 3, 2, 9, 1, 0));
  delete_thread(root(), first.id);
  // The separator goes along with the deleted thread, so the file starts directly with the
  // remaining header.
  EXPECT_EQ(text(), "- [ ] **Ann** · 2026-03-02 09:01 <!-- " + second.id + " -->\n\nTwo\n");
  delete_thread(root(), second.id);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(threads().empty());
}

// One row of the table below: a label for the failure trace, the raw file text, and the expected
// describe strings in file order.
struct ReadCase {
  std::string what;
  std::string file;
  std::vector<std::string> threads;
};

// Some rows fix a choice between readings. In "resolved by Smith, John, 2026-03-02 10:00" the name
// runs up to the last comma before the date. Of several id comments the first wins, and the others
// vanish from the text as well: "Reply <!-- r-5 --> text" leaves two spaces where the comment was
// cut. An open box outweighs a stated resolution.
TEST_F(CommentsFile, ReadsHandEditedFiles) {
  const std::vector<ReadCase> cases = {
      {"mixed line endings",
       "- [ ] **Ann** · 2026-03-02 09:15 <!-- c-1 -->\r\n\r\nOne\rtwo\r\n\r\n---\r\n"
       "- [ ] **Bob** · 2026-03-02 09:16 <!-- c-2 -->\n\nThree\r\n",
       {"c-1 open by 'Ann' at 2026-03-02T09:15:00Z body='One\\ntwo'",
        "c-2 open by 'Bob' at 2026-03-02T09:16:00Z body='Three'"}},
      {"a broken section between two threads",
       "- [ ] **Ann** · 2026-03-02 09:15 <!-- c-1 -->\n\nOne\n---\nJust a note\n---\n"
       "- [ ] **Bob** · 2026-03-02 09:16 <!-- c-2 -->\n\nTwo\n",
       {"c-1 open by 'Ann' at 2026-03-02T09:15:00Z body='One'",
        "c-2 open by 'Bob' at 2026-03-02T09:16:00Z body='Two'"}},
      {"a front-matter block and a byte-order mark",
       "\xef\xbb\xbf---\ntags: [review]\n---\n\n- [ ] **Ann** · 2026-03-02 09:15 <!-- c-1 -->\n\nOne\n",
       {"c-1 open by 'Ann' at 2026-03-02T09:15:00Z body='One'"}},
      {"duplicate ids", "- [ ] **Ann** · 2026-03-02 09:15\n\nOne\n---\n- [ ] **Bob** · 2026-03-02 09:15\n\nTwo\n",
       {"c-20260302091500 open by 'Ann' at 2026-03-02T09:15:00Z body='One'",
        "c-20260302091500 open by 'Bob' at 2026-03-02T09:15:00Z body='Two'"}},
      {"[X] with a resolution, [ ] ignoring one, and spaces of every kind",
       "- [X] **Ann** · 2026-03-02 09:15:30 · resolved by Smith, John, 2026-03-02 10:00 <!-- c-1 -->\n"
       "---\n"
       "-\t[ ]  **Bob**\xc2\xa0·\t2026-03-02 09:16  ·  stage:`s`  ·  resolved by Cy,2026-03-02 10:00  "
       "<!-- c-2 -->",
       {"c-1 resolved by 'Ann' at 2026-03-02T09:15:30Z resolved_by='Smith, John' "
        "resolved_at=2026-03-02T10:00:00Z body=''",
        "c-2 open by 'Bob' at 2026-03-02T09:16:00Z stage=s body=''"}},
      {"id comments anywhere, with id:, and missing",
       "- [ ] <!--id:c-1--> **Ann** · 2026-03-02 09:15 <!-- c-other -->\n\nOne\n\n"
       "> **Bob** · 2026-03-02 10:00\n> Reply <!-- r-5 --> text\n> <!-- r-6 -->\n\n"
       "> **Cy** · 2026-03-02 11:00\n> No id.\n",
       {"c-1 open by 'Ann' at 2026-03-02T09:15:00Z body='One' | "
        "r-5 of c-1 by 'Bob' at 2026-03-02T10:00:00Z body='Reply  text' | "
        "r-20260302110000 of c-1 by 'Cy' at 2026-03-02T11:00:00Z body='No id.'"}},
      {"reply bodies keep inner empty lines and lose trailing space",
       "- [ ] **Ann** · 2026-03-02 09:15 <!-- c-1 -->\n\nOne\n\n"
       "> **Bob** · 2026-03-02 10:00 <!-- r-1 -->\n>   indented  \n>\n>no space\n>    \n> last\n",
       {"c-1 open by 'Ann' at 2026-03-02T09:15:00Z body='One' | "
        "r-1 of c-1 by 'Bob' at 2026-03-02T10:00:00Z body='indented\\n\\nno space\\n\\nlast'"}},
      {"a quote block that is no reply is left out of the body",
       "- [ ] **Ann** · 2026-03-02 09:15 <!-- c-1 -->\n\nOne\n> quoted by hand\nTwo\n",
       {"c-1 open by 'Ann' at 2026-03-02T09:15:00Z body='One\\nTwo'"}},
      {"a plain header whose second line is blank is no thread",
       "**Ann** · 2026-03-02 09:15 <!-- c-1 -->\n\nOne\n", {}},
      {"a plain header's id line keeps its other text, a quote there is a reply",
       "**Ann** · 2026-03-02 09:15\n- [ ] resolved\nFirst words <!-- c-1 -->\nmore\n---\n"
       "**Bob** · 2026-03-02 09:16 <!-- c-2 -->\n- [ ] resolved\n> **Cy** · 2026-03-02 10:00 <!-- r-1 -->\n> Hi\n",
       {"c-1 open by 'Ann' at 2026-03-02T09:15:00Z body='First words\\nmore'",
        "c-2 open by 'Bob' at 2026-03-02T09:16:00Z body='' | "
        "r-1 of c-2 by 'Cy' at 2026-03-02T10:00:00Z body='Hi'"}},
      {"legacy documents are not tried once a section reads",
       "---\nkind: comment\nid: c-9\nstatus: open\nauthor: Ann\ncreated: 2026-03-02T09:00:00Z\n---\n"
       "Body\n---\n- [ ] **Bob** · 2026-03-02 09:16 <!-- c-2 -->\n",
       {"c-2 open by 'Bob' at 2026-03-02T09:16:00Z body=''"}},
      {"a name ending in a backslash from before escapes", "- [ ] **Ann\\** · 2026-03-02 09:15 <!-- c-1 -->\n",
       {"c-1 open by 'Ann\\\\' at 2026-03-02T09:15:00Z body=''"}},
  };
  // Reading goes through threads(), so both readers are held to these rows. The trace names the
  // row that failed.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.file);
    EXPECT_EQ(describe(threads()), c.threads);
  }
}

// The input mixes a front-matter block, a quote that is no reply and a section of notes with real
// threads. A rewrite has to carry them along in place although none of them shows up in the
// records.
TEST_F(CommentsFile, RewritesKeepWhatTheReaderCouldNotUse) {
  write(
      "---\ntags: [review]\n---\n"
      "- [ ] **Ann** · 2026-03-02 09:15 <!-- c-1 -->\n\nOne\n\n> quoted by hand\n\n"
      "> **Bob** · 2026-03-02 10:00 <!-- r-1 -->\n> Reply\n"
      "---\n"
      "\n\nNotes typed *between* threads.\n  \n"
      "---\n"
      "- [ ] **Cy** · 2026-03-02 11:00 <!-- c-2 -->\n\nTwo\n");
  const Reply reply = add_reply(root(), "c-1", "Later", "Dee", utc(2026, 3, 2, 12, 0, 0));
  // The new reply goes after the existing one. Spacing around sections is made regular, so the
  // blank lines ahead of the notes disappear, but the line of two spaces at their end is part of
  // the kept text.
  const std::string expected_after_reply =
      "---\ntags: [review]\n---\n\n"
      "- [ ] **Ann** · 2026-03-02 09:15 <!-- c-1 -->\n\nOne\n\n> quoted by hand\n\n"
      "> **Bob** · 2026-03-02 10:00 <!-- r-1 -->\n> Reply\n\n"
      "> **Dee** · 2026-03-02 12:00 <!-- " + reply.id + " -->\n> Later\n"
      "\n---\n\n"
      "Notes typed *between* threads.\n  \n"
      "\n---\n\n"
      "- [ ] **Cy** · 2026-03-02 11:00 <!-- c-2 -->\n\nTwo\n";
  EXPECT_EQ(text(), expected_after_reply);
  EXPECT_EQ(threads().size(), 2u);

  // With every thread gone, the text people typed keeps the file alive.
  delete_thread(root(), "c-1");
  delete_thread(root(), "c-2");
  // The hand-typed quote is gone because it belonged to the section of c-1 and was deleted with
  // it. Front matter and notes have no thread as owner and remain.
  EXPECT_EQ(text(), "---\ntags: [review]\n---\n\nNotes typed *between* threads.\n  \n");
  EXPECT_TRUE(threads().empty());
}

// Kept text that begins with a byte-order mark (a block pasted from a Windows
// file) must not turn into the file's own mark once it comes first.
TEST_F(CommentsFile, KeptTextStartingWithAByteOrderMarkRewritesStably) {
  // The unclosed bracket keeps the block from reading as front matter, so it is carried as
  // ordinary text and its separator lines are not kept around it.
  write("---\n\xef\xbb\xbfnot: [yaml\n---\n\n- [ ] **Ann** · 2026-03-02 09:15 <!-- c-1 -->\n\nOne\n");
  set_status(root(), "c-1", CommentStatus::resolved, "Bob", utc(2026, 3, 2, 12, 0, 0));
  const std::string once = text();
  // The line feed ahead of the mark is what protects it: the mark is then no longer the first
  // thing in the file, where it would be taken for the file's own and dropped on the next read.
  EXPECT_TRUE(once.starts_with("\n\xef\xbb\xbfnot: [yaml\n")) << once;
  set_status(root(), "c-1", CommentStatus::resolved, "Bob", utc(2026, 3, 2, 12, 0, 0));
  EXPECT_EQ(text(), once);
  EXPECT_EQ(threads().size(), 1u);
}

// A mark opening a later section (a thread pasted from a Windows file) hides
// no thread: the rewrite, which drops it, finds the same threads.
TEST_F(CommentsFile, AByteOrderMarkOpeningASectionHidesNoThread) {
  // The openings are a mark on its own line, a mark directly before the header, and two marks in a
  // row.
  for (const char* opening : {"\xef\xbb\xbf\n", "\xef\xbb\xbf", "\xef\xbb\xbf\xef\xbb\xbf"}) {
    SCOPED_TRACE(opening);
    write(std::string("- [ ] **Ann** · 2026-03-02 09:15 <!-- c-1 -->\n\nOne\n---\n") + opening +
          "- [ ] **Bob** · 2026-03-02 09:16 <!-- c-2 -->\n\nTwo\n");
    const std::vector<std::string> read = describe(threads());
    EXPECT_EQ(read, (std::vector<std::string>{"c-1 open by 'Ann' at 2026-03-02T09:15:00Z body='One'",
                                              "c-2 open by 'Bob' at 2026-03-02T09:16:00Z body='Two'"}));
    // The status does not change, so the call serves purely to force a rewrite.
    set_status(root(), "c-1", CommentStatus::open, "Cy");
    EXPECT_EQ(describe(threads()), read) << text();
  }
}

// Text that is no thread keeps its marks through a rewrite: without them a
// line behind them would read as a separator, or a line after a mark-only
// line as a thread's first line, and a thread would appear.
TEST_F(CommentsFile, TextHiddenBehindAByteOrderMarkStaysHidden) {
  const std::string mark = "\xef\xbb\xbf";
  const std::string ann = "- [ ] **Ann** · 2026-03-02 09:15 <!-- c-1 -->\n\nOne\n";
  const std::string bob = "- [ ] **Bob** · 2026-03-02 09:16 <!-- c-2 -->\n\nTwo\n";
  // In the first two files the marked "---" is no separator, so the c-2 header below it is just
  // text in an untitled section. The third has a mark-only line and another mark before the
  // header. The fourth starts with two marks: the first counts as the file's own, and the second
  // still hides the line.
  const std::vector<std::string> files = {
      ann + "---\n" + mark + "---  \n\n" + bob,
      ann + "---\n" + mark + mark + "---\n\n" + bob,
      ann + "---\n" + mark + "\n" + mark + bob,
      mark + mark + "---\n\n" + bob + "---\n" + ann,
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    write(file);
    // The one thread is c-1; without it the set_status below would throw.
    ASSERT_EQ(threads().size(), 1u);
    set_status(root(), "c-1", CommentStatus::open, "Cy");
    const std::string once = text();
    EXPECT_EQ(threads().size(), 1u) << once;
    set_status(root(), "c-1", CommentStatus::open, "Cy");
    // The first rewrite may tidy the spacing. From then on the text has to be stable, which shows
    // that no mark is lost little by little.
    EXPECT_EQ(text(), once);
  }
}

// A file cut anywhere (a sync conflict, an editor that crashed) still reads,
// and a rewrite keeps every thread that was read.
TEST_F(CommentsFile, AFileCutAtAnyByteRewritesWithoutLosingAThread) {
  const std::string full(kExample);
  // The bound includes full.size(), so the loop runs from the empty file to the uncut one.
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    const std::string part = full.substr(0, cut);
    // The middle dots take two bytes in UTF-8, and a cut between them leaves invalid text, which
    // is outside this test.
    if (!orvik::core::is_valid_utf8(part)) continue;
    SCOPED_TRACE(part);
    write(part);
    const auto before = threads();
    add_thread(root(), "New", "Ann");
    auto after = threads();
    ASSERT_EQ(after.size(), before.size() + 1);
    // New threads go to the end, so removing the last one leaves those that were there before the
    // rewrite.
    after.pop_back();
    EXPECT_EQ(describe(after), describe(before));
  }
}

// Neither header has an id, so both derive c-20260302091500 from the same minute. The first thread
// in the file is the one changed and keeps the id. The second is written with a minted one, so
// later calls can reach it.
TEST_F(CommentsFile, ARepeatedIdNamesTheFirstThreadAndTheRewriteSetsTheOtherApart) {
  write("- [ ] **Ann** · 2026-03-02 09:15\n\nOne\n---\n- [ ] **Bob** · 2026-03-02 09:15\n\nTwo\n");
  const Thread resolved = set_status(root(), "c-20260302091500", CommentStatus::resolved, "Cy");
  EXPECT_EQ(resolved.body, "One");
  const auto after = threads();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].id, "c-20260302091500");
  EXPECT_EQ(after[0].status, CommentStatus::resolved);
  EXPECT_TRUE(is_minted(after[1].id, 'c'));
  EXPECT_EQ(after[1].body, "Two");
  EXPECT_EQ(after[1].status, CommentStatus::open);
}

// One row of text for a full trip through the file. The names are separate fields because author,
// resolver and reply author are written in different places of the markup.
struct RoundTripCase {
  std::string what;
  std::string body;
  std::string author;
  std::string resolver;
  std::string reply_author;
  std::string reply_body;
};

// The rows aim at text the reader could take for structure. One resolver even ends in a comma and
// a date, so the header holds two such endings and the reader has to choose the later one.
TEST_F(CommentsFile, TextThatOnceBrokeTheFileReadsBackUnchanged) {
  const std::vector<RoundTripCase> cases = {
      {"body lines that begin with a quote mark",
       "> Quoted first line\nplain\n> quoted\n  > indented quote\n>", "Ann", "Bob", "Cy",
       "> a quote in a reply"},
      {"body lines that read as separators or their escapes",
       "---\nbetween\n\\---\n\\\\---  \n--- \n\\-- not one", "Ann", "Bob", "Cy", "---\n\\---"},
      {"names with asterisks and backslashes", "Body", "Sam *the* Reviewer", "R*\\", "A**B\\",
       "Text"},
      {"names with line breaks", "Body", "Sam\nReviewer", "Line\nbreak", "x\ny", "Text"},
      {"names and reply lines that look like markup", "Body", "<br> and <!-- c-evil -->",
       "<\\!-- c-x -->, 2026-01-01 10:00", "\\<br>", "see <!-- r-1 --> and <\\!-- and <\\\\!"},
      {"an empty author", "Body", "", "Bob", "", "Text"},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the file gives each row an empty start, so text() in a failure shows that row
    // alone.
    fs::remove(file());
    const Thread thread = add_thread(root(), c.body, c.author, std::nullopt, std::nullopt,
                                     utc(2026, 3, 2, 9, 0, 0));
    const Reply reply = add_reply(root(), thread.id, c.reply_body, c.reply_author,
                                  utc(2026, 3, 2, 9, 30, 0));
    const Thread resolved = set_status(root(), thread.id, CommentStatus::resolved, c.resolver,
                                       utc(2026, 3, 2, 10, 0, 0));
    // The expected record starts from what set_status returned, and the creation times are then
    // set as literals, so they are checked against fixed values and not just against the returned
    // ones.
    Thread expected = resolved;
    expected.created = "2026-03-02T09:00:00Z";
    expected.replies.back().created = "2026-03-02T09:30:00Z";
    EXPECT_EQ(describe(threads()), std::vector<std::string>{describe(expected)}) << text();
    // The returned reply holds the body as typed; escapes belong to the file and must not leak
    // into records.
    EXPECT_EQ(reply.body, c.reply_body);
  }
}

TEST_F(CommentsFile, EscapesAreMarkdownThatObsidianShowsAsTyped) {
  const Thread thread = add_thread(root(), "See:\n> the quote\n\\---\n---", "A*B\nC", std::nullopt,
                                   std::nullopt, utc(2026, 3, 2, 9, 0, 0));
  const Reply reply =
      add_reply(root(), thread.id, "Hidden <!-- r-1 -->", "<br>", utc(2026, 3, 2, 9, 30, 0));
  set_status(root(), thread.id, CommentStatus::resolved, "Line\nbreak", utc(2026, 3, 2, 10, 0, 0));
  // A quote line gets a leading space so it does not open a reply block. A separator gets a
  // backslash, and a line that already looks escaped gets one more: "---" becomes "\---" and
  // "\---" becomes "\\---". Reading takes one level off again. In names a line break turns into
  // <br>, so a typed <br> needs a backslash to stay distinct.
  EXPECT_EQ(text(),
            "- [x] **A\\*B<br>C** · 2026-03-02 09:00 · resolved by Line<br>break, 2026-03-02 10:00 "
            "<!-- " + thread.id + " -->\n"
            "\n"
            "See:\n"
            " > the quote\n"
            "\\\\---\n"
            "\\---\n"
            "\n"
            "> **\\<br>** · 2026-03-02 09:30 <!-- " + reply.id + " -->\n"
            "> Hidden <\\!-- r-1 -->\n");
}

}  // namespace
