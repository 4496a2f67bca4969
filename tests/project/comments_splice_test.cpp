// A change to one thread of a file this process wrote splices that thread's
// section into the unchanged bytes; it must write what a whole rewrite would,
// and leave every other file to the whole rewrite.
#include "project/comments_splice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>

#include "project/comments_model.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik::project;
using namespace orvik::project::detail;
using orvik::core::SystemTime;
using orvik::testing::read_file;
using orvik::testing::write_file;

SystemTime utc(int hour, int minute) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{2026} / 3 / 2} + hours{hour} + minutes{minute};
}

// Minted ids end in random digits; two runs agree on everything else.
std::string without_random_tails(const std::string& text) {
  static const std::regex tail("([cr]-[0-9]{17})-[0-9a-f]{8}");
  return std::regex_replace(text, tail, "$1-x");
}

std::string to_crlf(const std::string& text) { return std::regex_replace(text, std::regex("\n"), "\r\n"); }

constexpr std::string_view kThreeThreads =
    "- [ ] **Ann** · 2026-03-02 09:15 · stage: `scope-review` <!-- c-1 -->\n\nFirst\n\n"
    "> **Bob** · 2026-03-02 09:40 <!-- r-1 -->\n> Reply one\n"
    "\n---\n\n"
    "- [x] **Bob** · 2026-03-02 10:02 · file: `spec.md` · resolved by Cy, 2026-03-02 11:30 <!-- c-2 -->\n\n"
    "Second\n\\---\nstill the body\n"
    "\n---\n\n"
    "- [ ] **Cy** · 2026-03-02 11:00 <!-- c-3 -->\n\nThird\n";

constexpr std::string_view kKeptText =
    "---\ntags: [review]\n---\n"
    "- [ ] **Ann** · 2026-03-02 09:15 <!-- c-1 -->\n\nOne\n\n> quoted by hand\n\n"
    "> **Bob** · 2026-03-02 10:00 <!-- r-1 -->\n> Reply\n"
    "---\n"
    "\n\nNotes typed *between* threads.\n  \n"
    "---\n"
    "- [ ] **Cy** · 2026-03-02 11:00 <!-- c-2 -->\n\nTwo\n";

constexpr std::string_view kLegacy =
    "Comments kept before the task-line layout.\n"
    "---\nkind: comment\nid: c-1\nstatus: open\nauthor: Ann\ncreated: 2026-03-01T08:00:05Z\n---\n"
    "First line.\n"
    "---\nkind: comment\nid: c-2\nstatus: open\nauthor: Bob\ncreated: 2026-03-01T08:10:00Z\n---\n"
    "Second.\n";

constexpr std::string_view kRepeatedIds =
    "- [ ] **Ann** · 2026-03-02 09:15\n\nOne\n---\n- [ ] **Bob** · 2026-03-02 09:15\n\nTwo\n"
    "---\n- [ ] **Cy** · 2026-03-02 09:15\n\nThree\n";

using Edit = std::function<std::string(const std::string&)>;

struct SpliceCase {
  std::string what;
  std::string_view file;
  std::string primed;   // thread whose resolution rewrites the file first; none: as hand-written
  Edit edit;            // what someone does to the file after that
  std::string changed;  // thread the change is made to
  bool spliced;         // whether the change may splice
};

class CommentsSplice : public orvik::testing::TempDirTest {
 protected:
  fs::path file() const { return root() / COMMENTS_FILENAME; }

  // The case's file and first change; the text before the second change.
  void prepare(const SpliceCase& c) const {
    comments_detail::forget_written();
    write_file(file(), c.file);
    if (!c.primed.empty()) set_status(root(), c.primed, CommentStatus::resolved, "Dee", utc(12, 0));
    if (c.edit) write_file(file(), c.edit(read_file(file())));
  }

  // The file and every thread after the second change (a reply, then a
  // reopening), spliced where allowed or rewritten whole.
  std::string change(const SpliceCase& c, bool whole) const {
    prepare(c);
    if (whole) comments_detail::forget_written();
    const Reply reply = add_reply(root(), c.changed, "Later\n\n> quoted", "Eve", utc(13, 0));
    const std::string after_reply = read_file(file());
    const Thread reopened = set_status(root(), c.changed, CommentStatus::open, "Fay", utc(14, 0));
    std::string out = after_reply + "\n=====\n" + read_file(file()) + "\n=====\n" + reply.id + " " + reply.parent +
                      " " + reply.body + "\n" + reopened.id + " " + std::string(to_string(reopened.status)) + " " +
                      reopened.body + " replies=" + std::to_string(reopened.replies.size()) + "\n";
    for (const Thread& thread : read_comments(root())) {
      out += thread.id + " " + std::string(to_string(thread.status)) + " " + thread.body + "\n";
      for (const Reply& each : thread.replies) out += "  " + each.id + " of " + each.parent + ": " + each.body + "\n";
    }
    return without_random_tails(out);
  }
};

TEST_F(CommentsSplice, AChangeWritesWhatAWholeRewriteWould) {
  const auto crlf = [](const std::string& text) { return to_crlf(text); };
  const auto bom = [](const std::string& text) { return "\xef\xbb\xbf" + text; };
  const auto retitle = [](std::string text) { return text.replace(text.find("Third"), 5, "3rd"); };
  const auto append = [](const std::string& text) {
    return text + "\n---\n\n- [ ] **Gil** · 2026-03-02 15:00 <!-- c-1 -->\n\nSame id\n";
  };
  const auto separator_in_body = [](std::string text) {
    return text.replace(text.find("\\---\n"), 5, "---\n");
  };
  const std::vector<SpliceCase> cases = {
      {"first thread", kThreeThreads, "c-2", {}, "c-1", true},
      {"middle thread with an escaped separator", kThreeThreads, "c-1", {}, "c-2", true},
      {"last thread", kThreeThreads, "c-1", {}, "c-3", true},
      {"the thread just rewritten", kThreeThreads, "c-3", {}, "c-3", true},
      {"front matter and kept text around", kKeptText, "c-2", {}, "c-1", true},
      {"last thread after kept text", kKeptText, "c-1", {}, "c-2", true},
      {"legacy file once rewritten", kLegacy, "c-2", {}, "c-1", true},
      {"repeated ids once set apart", kRepeatedIds, "c-20260302091500", {}, "c-20260302091500", true},
      {"hand-written file", kThreeThreads, "", {}, "c-2", false},
      {"legacy file never rewritten", kLegacy, "", {}, "c-1", false},
      {"repeated ids never set apart", kRepeatedIds, "", {}, "c-20260302091500", false},
      {"line ends turned to CRLF since", kThreeThreads, "c-1", crlf, "c-3", false},
      {"byte-order mark added since", kThreeThreads, "c-1", bom, "c-1", false},
      {"another thread edited since", kThreeThreads, "c-1", retitle, "c-2", false},
      {"a thread with a taken id appended since", kThreeThreads, "c-2", append, "c-1", false},
      {"a separator typed into the body since", kThreeThreads, "c-1", separator_in_body, "c-2", false},
  };
  for (const SpliceCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string whole = change(c, true);
    EXPECT_EQ(change(c, false), whole);

    // Splicing the section unchanged gives back the very same bytes.
    prepare(c);
    const std::string before = read_file(file());
    const auto kept = comments_detail::change_written_thread(file(), c.changed, [](Thread&) {});
    EXPECT_EQ(kept.has_value(), c.spliced);
    EXPECT_EQ(read_file(file()), before);
  }
}

// The remembered text follows each splice, so changes in a row keep splicing
// and still match the whole rewrite.
TEST_F(CommentsSplice, ChangesInARowKeepMatchingTheWholeRewrite) {
  const auto run = [&](bool whole) {
    comments_detail::forget_written();
    write_file(file(), kKeptText);
    set_status(root(), "c-1", CommentStatus::resolved, "Dee", utc(12, 0));
    for (int round = 0; round < 6; ++round) {
      if (whole) comments_detail::forget_written();
      const std::string id = round % 2 == 0 ? "c-1" : "c-2";
      add_reply(root(), id, "Round " + std::to_string(round), "Eve", utc(13, round));
      set_status(root(), id, round % 3 == 0 ? CommentStatus::open : CommentStatus::resolved, "Fay", utc(14, round));
    }
    return without_random_tails(read_file(file()));
  };
  EXPECT_EQ(run(false), run(true));
  // A change to an earlier thread moves the later ones; they still splice.
  add_reply(root(), "c-1", "Longer than before", "Eve", utc(15, 0));
  EXPECT_TRUE(comments_detail::change_written_thread(file(), "c-2", [](Thread&) {}).has_value());
}

// A new thread on a file this process wrote goes after its bytes; the file
// must be what the whole rewrite writes, and later changes still splice.
TEST_F(CommentsSplice, ANewThreadAppendsWhatAWholeRewriteWould) {
  struct AddCase {
    std::string what;
    std::string_view file;
    std::string primed;  // as in SpliceCase
    std::string body;
    std::optional<std::string> stage;
    bool appended;
  };
  const std::vector<AddCase> cases = {
      {"after three threads", kThreeThreads, "c-2", "A new remark", "scope-review", true},
      {"after kept text and front matter", kKeptText, "c-1", "New", std::nullopt, true},
      {"a legacy file once rewritten", kLegacy, "c-1", "New", std::nullopt, true},
      {"a body of separators and quotes", kThreeThreads, "c-1", "---\n> quoted\n\\---\nend", std::nullopt, true},
      {"a stage that would break the section", kThreeThreads, "c-1", "New", "a\n---\nb", false},
      {"a hand-written file", kThreeThreads, "", "New", std::nullopt, false},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto add = [&](bool whole) {
      prepare({c.what, c.file, c.primed, {}, "", false});
      if (whole) comments_detail::forget_written();
      const Thread added = add_thread(root(), c.body, "Gil", c.stage, std::nullopt, utc(15, 0));
      std::string out = read_file(file()) + "\n=====\n" + added.id + " " + added.created + " " + added.body + "\n";
      // A change to the new thread afterwards (which a broken section
      // cannot take, whichever way it was written).
      try {
        add_reply(root(), added.id, "On the new one", "Eve", utc(16, 0));
        out += read_file(file());
      } catch (const ThreadNotFoundError&) {
        out += "not found";
      }
      return without_random_tails(out);
    };
    EXPECT_EQ(add(false), add(true));

    prepare({c.what, c.file, c.primed, {}, "", false});
    const std::string before = read_file(file());
    Thread thread{"c-new", CommentStatus::open, c.stage, std::nullopt, "Gil", "2026-03-02T15:00:00Z", c.body,
                  std::nullopt, std::nullopt, {}};
    const auto appended = comments_detail::append_written_thread(file(), thread, [] { return "c-fresh"; });
    EXPECT_EQ(appended.has_value(), c.appended);
    EXPECT_EQ(read_file(file()), appended ? before + "\n---\n\n" + _format_thread(thread) : before);
  }
}

TEST_F(CommentsSplice, ANewThreadWithATakenIdGetsAFreshOne) {
  write_file(file(), kThreeThreads);
  set_status(root(), "c-2", CommentStatus::resolved, "Dee", utc(12, 0));
  const Thread thread{"c-2", CommentStatus::open, std::nullopt, std::nullopt, "Gil", "2026-03-02T15:00:00Z", "New",
                      std::nullopt, std::nullopt, {}};
  int minted = 0;
  const auto appended = comments_detail::append_written_thread(file(), thread, [&] {
    return ++minted == 1 ? std::string("c-3") : std::string("c-4");
  });
  ASSERT_TRUE(appended.has_value());
  EXPECT_EQ(appended->id, "c-4");
  std::vector<std::string> ids;
  for (const Thread& each : read_comments(root())) ids.push_back(each.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c-1", "c-2", "c-3", "c-4"}));
}

}  // namespace
