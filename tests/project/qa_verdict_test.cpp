/*
 * Checks the verdict, the canonical token and the excerpt that parse_qa_verdict draws from a text.
 * Table rows pair an input with a complete expected result, and one shared loop parses each input
 * and compares all three parts. The rows fix the order of decision: text after an anchor such as
 * "Verdict:" is tried first, and the whole text counts only when no anchor line names a token.
 * Separate tests pin the excerpt's window, which reaches from 100 characters before the match to
 * 400 characters after its start, and run the parser on inputs of about a megabyte.
 */
#include "project/qa_verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using orvik::project::parse_qa_verdict;
using orvik::project::QAVerdict;
using orvik::project::QAVerdictResult;

// Takes three bytes in UTF-8, although it stands for a single bad byte in the input. The expected
// texts hold one per bad byte, so a character cut after two of its bytes yields two of them.
constexpr std::string_view REPLACEMENT = "\uFFFD";

std::string repeat(std::string_view piece, std::size_t count) {
  std::string text;
  // Reserving the full size first keeps the megabyte inputs from being reallocated as they grow.
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// `label` padded with dots to 59 characters, then a line break: 60 in all.
std::string line60(std::string_view label) {
  std::string line(label);
  // Counts bytes, so a label must be ASCII for the line to be 60 characters long, and one of more
  // than 59 would be cut.
  line.resize(59, '.');
  return line + "\n";
}

// Both READY wordings share one verdict, so only the token tells whether deferrals remain. It is
// given in canonical form, while the excerpt keeps the spelling of the input.
QAVerdictResult ready(std::string token, std::string excerpt) {
  return {QAVerdict::READY, std::move(token), std::move(excerpt)};
}

QAVerdictResult blocked(std::string excerpt) {
  return {QAVerdict::BLOCKED, "BLOCKED", std::move(excerpt)};
}

// Text that names no token still counts as BLOCKED. The two empty optionals distinguish this
// default from a BLOCKED that was actually written, which carries both a token and an excerpt.
QAVerdictResult blocked_without_token() {
  return {QAVerdict::BLOCKED, std::nullopt, std::nullopt};
}

// Compares part by part, so a failure shows which one differs. The verdicts go through to_string
// to make the failure print a word.
void expect_result(const QAVerdictResult& actual, const QAVerdictResult& expected) {
  EXPECT_EQ(to_string(actual.verdict), to_string(expected.verdict));
  EXPECT_EQ(actual.token, expected.token);
  EXPECT_EQ(actual.reasoning_excerpt, expected.reasoning_excerpt);
}

struct Case {
  std::string name;
  std::string output;
  QAVerdictResult expected;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Every row fails at the same lines of expect_result, so the name in the trace is what
    // identifies the row.
    SCOPED_TRACE(c.name);
    expect_result(parse_qa_verdict(c.output), c.expected);
  }
}

TEST(ParseQaVerdict, DecidesFromAnchorLinesFirstThenTheWholeText) {
  // The second token starts at 18 + 3 * 60 = 198. A hundred characters earlier is 98, inside line
  // "two" (78 to 137), so the excerpt opens at the start of "two" and loses the earlier READY TO
  // HAND OFF.
  const std::string later_deferrals = "READY TO HAND OFF\n" + line60("one") + line60("two") +
                                      line60("three") + "READY WITH DEFERRALS";
  // On an anchor line the earlier READY wins over a later BLOCKED, and emphasis marks or
  // underscores may stand between the words. Outside anchor lines BLOCKED wins wherever it stands,
  // then READY WITH DEFERRALS, then READY TO HAND OFF, and underscores no longer join the words. A
  // token must also stand alone: a letter, digit or underscore touching it, even a letter beyond
  // ASCII, rules it out.
  expect_cases({
      {"empty", "", blocked_without_token()},
      {"white space only", " \n\t \r\n\u00a0\u3000 ", blocked_without_token()},
      {"no token anywhere", "The review found nothing to report.", blocked_without_token()},
      {"bold token on an anchor line", "Verdict: **READY TO HAND OFF**",
       ready("READY TO HAND OFF", "Verdict: **READY TO HAND OFF**")},
      {"white space after the colon spans lines",
       "Verdict:\n\n  READY WITH DEFERRALS\nStep 2 blocked",
       ready("READY WITH DEFERRALS", "Verdict:\n\n  READY WITH DEFERRALS\nStep 2 blocked")},
      {"emphasis before the colon is no anchor",
       "**Verdict**: READY TO HAND OFF\nStep 4 is Blocked.",
       blocked("**Verdict**: READY TO HAND OFF\nStep 4 is Blocked.")},
      {"underscores between the words of an anchor line", "Verdict: READY_WITH_DEFERRALS",
       ready("READY WITH DEFERRALS", "Verdict: READY_WITH_DEFERRALS")},
      {"underscores between the words outside an anchor line", "Status: READY_WITH_DEFERRALS",
       blocked_without_token()},
      {"marks inside the token of an anchor line", "Verdict: ***READY***__WITH__`DEFERRALS`",
       ready("READY WITH DEFERRALS", "Verdict: ***READY***__WITH__`DEFERRALS`")},
      {"READY before BLOCKED on one anchor line", "Verdict: READY TO HAND OFF (no longer BLOCKED)",
       ready("READY TO HAND OFF", "Verdict: READY TO HAND OFF (no longer BLOCKED)")},
      {"undecided anchor line, then a deciding one",
       "Verdict: to be decided\nItem 2 was blocked.\nFinal verdict: READY WITH DEFERRALS",
       ready("READY WITH DEFERRALS",
             "Verdict: to be decided\nItem 2 was blocked.\nFinal verdict: READY WITH DEFERRALS")},
      {"the first anchor line that names a token decides",
       "Verdict: BLOCKED\nVerdict: READY TO HAND OFF",
       blocked("Verdict: BLOCKED\nVerdict: READY TO HAND OFF")},
      {"anchor inside a longer word", "FinalVerdict : `ready to hand off`\nStep 1 was blocked.",
       ready("READY TO HAND OFF", "FinalVerdict : `ready to hand off`\nStep 1 was blocked.")},
      {"an anchor within another anchor's line is not read again",
       "Verdict: see the final verdict:\nREADY TO HAND OFF, but step 2 is blocked.",
       blocked("Verdict: see the final verdict:\nREADY TO HAND OFF, but step 2 is blocked.")},
      {"an anchor line ends at its line break", "Verdict: READY TO\nHAND OFF\nStep 3 is blocked.",
       blocked("Verdict: READY TO\nHAND OFF\nStep 3 is blocked.")},
      {"BLOCKED anywhere beats READY without an anchor line",
       "Nothing here is blocked.\nREADY TO HAND OFF",
       blocked("Nothing here is blocked.\nREADY TO HAND OFF")},
      {"READY WITH DEFERRALS beats an earlier READY TO HAND OFF", later_deferrals,
       ready("READY WITH DEFERRALS", line60("two") + line60("three") + "READY WITH DEFERRALS")},
      {"lower-case token reads as the canonical one", "verdict: ready to hand off",
       ready("READY TO HAND OFF", "verdict: ready to hand off")},
      {"words apart by line breaks and runs of white space",
       "We are READY\n\n   WITH\t\tDEFERRALS.",
       ready("READY WITH DEFERRALS", "We are READY\n\n   WITH\t\tDEFERRALS.")},
      {"white space beyond ASCII between words", "READY\u00a0TO\u2003HAND\u3000OFF",
       ready("READY TO HAND OFF", "READY\u00a0TO\u2003HAND\u3000OFF")},
      {"full stop after BLOCKED", "Status: BLOCKED.", blocked("Status: BLOCKED.")},
      {"dashes beyond ASCII around BLOCKED", "Status \u2014BLOCKED\u2014 see above",
       blocked("Status \u2014BLOCKED\u2014 see above")},
      {"Kelvin sign as a capital K", "Status: BLOC\u212AED", blocked("Status: BLOC\u212AED")},
      {"look-alike words",
       "ALREADY TO HAND OFF. Unblocked. BLOCKED_BY legal. BLOCKEDNESS. Step2BLOCKED. "
       "\u00e9BLOCKED. \u7ed3\u8bbaBLOCKED. READY TO HAND OFFICE. R\u0415ADY TO HAND OFF.",
       blocked_without_token()},
      {"four empty lines come out as one",
       "Findings: none open.\n\n\n\n\nVerdict: READY TO HAND OFF",
       ready("READY TO HAND OFF", "Findings: none open.\n\nVerdict: READY TO HAND OFF")},
      {"carriage returns", "Verdict: BLOCKED\r\n\r\n", blocked("Verdict: BLOCKED")},
      {"bytes that are not UTF-8 read as replacement characters",
       "Verdict: \xff"
       "BLOCKED\xfe",
       blocked("Verdict: " + std::string(REPLACEMENT) + "BLOCKED" + std::string(REPLACEMENT))},
      {"text cut inside a character", "READY TO HAND OFF\xe2\x80",
       ready("READY TO HAND OFF", "READY TO HAND OFF" + repeat(REPLACEMENT, 2))},
      {"nothing but bad bytes", "\xff\xfe\x80", blocked_without_token()},
  });
}

// "Verdict" starts at 180, so the window runs from 80 to 580. Line b1 covers 60 to 119 and a6
// covers 571 to 630, hence both are taken whole while b0 and a7 stay out.
TEST(ParseQaVerdict, ExcerptWidensToWholeLines) {
  // 100 characters before "Verdict" fall inside b1, 400 after it inside a6.
  std::string output =
      line60("b0") + line60("b1") + line60("b2") + "Verdict: **READY TO HAND OFF**\n";
  for (const char* label : {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"}) {
    output += line60(label);
  }
  std::string excerpt = line60("b1") + line60("b2") + "Verdict: **READY TO HAND OFF**\n";
  for (const char* label : {"a0", "a1", "a2", "a3", "a4", "a5"}) excerpt += line60(label);
  // The excerpt ends with the last character of a6, without its line break.
  excerpt += line60("a6").substr(0, 59);

  expect_result(parse_qa_verdict(output), ready("READY TO HAND OFF", excerpt));
}

// The three fillers take one byte, three bytes, and one bad byte that grows to three when read.
// Only a window measured in code points of the decoded text gives the same 500 characters for each
// of them.
TEST(ParseQaVerdict, ExcerptOfOneLongLineCountsCodePoints) {
  struct Filler {
    std::string_view in_output;
    std::string_view in_excerpt;
  };
  for (const Filler filler :
       {Filler{".", "."}, Filler{"\u2014", "\u2014"}, Filler{"\xff", REPLACEMENT}}) {
    SCOPED_TRACE(filler.in_output);
    // 2,000 characters, the token at 1,000: the excerpt is characters 900 to 1,399.
    const std::string output =
        repeat(filler.in_output, 1000) + "READY TO HAND OFF" + repeat(filler.in_output, 983);
    // 100 + 17 + 383 = 500 characters. With no line break to widen to, the window keeps its plain
    // size instead of taking in the whole line.
    const std::string excerpt =
        repeat(filler.in_excerpt, 100) + "READY TO HAND OFF" + repeat(filler.in_excerpt, 383);
    expect_result(parse_qa_verdict(output), ready("READY TO HAND OFF", excerpt));
  }
}

TEST(ParseQaVerdict, ReadsHugeOutputs) {
  const std::string prose = line60("Requirement covered; no contradiction found");
  // A 60-character line in Latin-1, and the same line as it reads.
  const std::string latin1 = "R\xe9sum\xe9 checked" + std::string(44, '.') + "\n";
  const std::string latin1_read = "R\uFFFDsum\uFFFD checked" + std::string(44, '.') + "\n";
  // A hundred characters back from the match reaches into the second line before it for the prose
  // and Latin-1 rows. The pending lines are 17 characters long, so there it reaches into the
  // sixth, as 6 * 17 = 102.
  expect_cases({
      {"a megabyte of prose", repeat(prose, 20000), blocked_without_token()},
      {"a verdict after a megabyte", repeat(prose, 20000) + "Verdict: READY TO HAND OFF\n",
       ready("READY TO HAND OFF", repeat(prose, 2) + "Verdict: READY TO HAND OFF")},
      {"a megabyte of undecided anchor lines",
       repeat("Verdict: pending\n", 60000) + "READY TO HAND OFF",
       ready("READY TO HAND OFF", repeat("Verdict: pending\n", 6) + "READY TO HAND OFF")},
      {"a megabyte of Latin-1", repeat(latin1, 20000) + "Verdict: BLOCKED",
       blocked(repeat(latin1_read, 2) + "Verdict: BLOCKED")},
  });
}

}  // namespace
