/*
 * Compares a quick reader of selected front matter keys with the full front matter parser. The
 * quick reader may decline a text by returning no mapping, but whatever it does return has to
 * match the full parse. A table of texts fixes which forms are read and which are declined, and
 * each mapping obtained goes through the comparison helper. A separate test covers key filtering
 * and order.
 */
#include "core/front_matter_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/front_matter.h"

namespace {

using orvik::core::Mapping;
using orvik::core::Value;

// Used both as the request to the quick reader and as the list of keys to compare, so a key added
// here is checked in every case that is read. Keys outside it, such as open_gaps or extra, appear
// in the texts to show that they are skipped.
constexpr std::array<std::string_view, 6> kWanted{"client", "phase", "phase_entered", "bit_us_tags", "stage_inputs",
                                                  "tags"};

// The expected outcome for a text: a mapping comes back, or nothing does. Declining says nothing
// about whether the text is valid YAML, since a comment line or a quoted key is declined too.
enum class Quick { reads, declines };

struct Case {
  const char* name;
  std::string text;
  Quick quick;
};

// Whatever the quick reader gives must be what the whole reading gives for
// every wanted member: same presence, same value, same plain spelling.
void expect_same_as_whole_reading(const std::string& text, const Mapping& quick) {
  // Declared outside the try block so that the comparisons below can use it after a successful
  // parse.
  Mapping whole;
  try {
    whole = orvik::core::parse_front_matter(text).meta;
  } catch (const orvik::core::InvalidInputError& error) {
    // Leaves this helper at once, as there is nothing to compare with. Accepting a text the full
    // parser rejects counts as a failure even if the values look sensible.
    FAIL() << "the quick reader read what the whole reading refuses: " << error.what();
  }
  for (const std::string_view key : kWanted) {
    SCOPED_TRACE(std::string(key));
    const Value* expected = whole.find(key);
    const Value* got = quick.find(key);
    // Presence is compared before the values because a key with an empty or null value is still
    // present, unlike a key that is absent. Stopping here on a mismatch also keeps the
    // dereferences below from meeting a null pointer.
    ASSERT_EQ(got != nullptr, expected != nullptr);
    if (expected == nullptr) continue;
    EXPECT_EQ(*got, *expected);
    // Checked apart from the value, so a scalar such as 0042 or 1.50 must keep its written
    // spelling as well as its meaning.
    EXPECT_EQ(got->plain_source(), expected->plain_source());
    EXPECT_EQ(orvik::core::to_text(*got), orvik::core::to_text(*expected));
  }
  // The loop above looks up wanted keys only and would miss extra ones, so this one walks the
  // result in the other direction.
  for (const auto& [key, value] : quick) {
    EXPECT_NE(std::find(kWanted.begin(), kWanted.end(), key), kWanted.end()) << key << " was not asked for";
  }
}

TEST(FrontMatterFields, ReadsWhatTheWholeReadingReadsOrDeclines) {
  // Holds four wanted keys and three others, with a list at its key's own column, a quoted date
  // and a body after the closing line.
  const std::string written =
      "---\ntags:\n- ai-translator-project\nclient: Client 1\nphase: stg::01-intake\nphase_entered: '2026-12-16'\n"
      "open_gaps: 0\nopen_cycles: 0\nworkflow_ref: brief@v1\n---\n\n# Client 1\n";
  // Most rows differ from a simple readable block in one feature, so a failure points to the form
  // concerned. Neighbouring rows mark the boundaries: A#1 is read while "A # note" is declined,
  // and [ai-translator-project, x_y] is read while [yes, no] is declined. Duplicate keys are
  // declined even when the key is not a wanted one. Some literals are split before B because B is
  // a hex digit and would otherwise become part of the preceding \x escape.
  const Case cases[] = {
      {"as the system writes it", written, Quick::reads},
      {"without a body", "---\nclient: A\nphase: closed\n---\n", Quick::reads},
      {"closing line at the very end", "---\nclient: A\n---", Quick::reads},
      {"reordered keys and extra ones",
       "---\nextra: 5\nphase_entered: 2024-05-01\nclient: A\nmore: [x, y]\ntags: [ai-translator-project]\n---\n",
       Quick::reads},
      {"plain date, date-time, number, boolean and float values",
       "---\nphase_entered: 2024-05-01 10:30:00\nclient: 0042\nphase: yes\nbit_us_tags:\n- 1.50\n- on\n- -3\n---\n",
       Quick::reads},
      {"null words and an empty value",
       "---\nclient: ~\nphase: null\nphase_entered:\nbit_us_tags: NULL\ntags: Null\n---\n", Quick::reads},
      {"empty value at the end", "---\nclient: A\nphase:\n---\n", Quick::reads},
      {"single quotes with a doubled quote", "---\nclient: 'It''s \xc3\xa9t\xc3\xa9'\nphase: ''\n---\n",
       Quick::reads},
      {"double quotes without escapes", "---\nclient: \"Caf\xc3\xa9 \xf0\x9f\x98\x80 #1: x\"\nphase: \"\"\n---\n",
       Quick::reads},
      {"double quotes with escapes", "---\nclient: \"a\\tb \\\"q\\\" \\u00e9\"\n---\n", Quick::declines},
      {"block list at the key's column and deeper",
       "---\nbit_us_tags:\n- a\n- 'b c'\n- \"d\"\ntags:\n  - ai-translator-project\n  - other\n---\n", Quick::reads},
      {"flow lists", "---\ntags: [ai-translator-project, x_y]\nbit_us_tags: []\nstage_inputs: {}\n---\n",
       Quick::reads},
      {"flow list with a word that reads as something else", "---\ntags: [yes, no]\n---\n", Quick::declines},
      {"flow list of numbers", "---\nbit_us_tags: [1, 2]\n---\n", Quick::declines},
      {"flow list without spaces", "---\nbit_us_tags: [a,b]\n---\n", Quick::declines},
      {"flow mapping", "---\nstage_inputs: {a: b}\n---\n", Quick::declines},
      {"nested stage inputs",
       "---\nstage_inputs:\n  stg::01-intake:\n    client_name: Client 1\n    topic: 'Tax law'\n  stg::02-scope:\n"
       "    depth: 3\n    empty:\n---\n",
       Quick::reads},
      {"nested list under a nested key", "---\nstage_inputs:\n  s:\n    - a\n    - b\n---\n", Quick::reads},
      {"nesting deeper than the reader goes", "---\nstage_inputs:\n  s:\n    k:\n      deep: x\n---\n",
       Quick::declines},
      {"unknown key with nested content", "---\nother:\n  a:\n  - 1\nclient: A\n---\n", Quick::reads},
      {"comment line", "---\n# note\nclient: A\n---\n", Quick::declines},
      {"trailing comment", "---\nclient: A # note\n---\n", Quick::declines},
      {"hash inside a word", "---\nclient: A#1\n---\n", Quick::reads},
      {"blank line", "---\nclient: A\n\nphase: x\n---\n", Quick::declines},
      {"CRLF line ends", "---\r\nclient: A\r\n---\r\n", Quick::declines},
      {"CR inside the block", "---\nclient: A\r\nphase: x\n---\n", Quick::declines},
      {"byte-order mark", "\xef\xbb\xbf---\nclient: A\n---\n", Quick::declines},
      {"tab", "---\nclient:\tA\n---\n", Quick::declines},
      {"control character", "---\nclient: A\x01\n---\n", Quick::declines},
      {"next-line character", "---\nclient: A\xc2\x85" "B\n---\n", Quick::declines},
      {"line separator", "---\nclient: A\xe2\x80\xa8" "B\n---\n", Quick::declines},
      {"no front matter", "# Just a title\n", Quick::declines},
      {"no closing line", "---\nclient: A\n", Quick::declines},
      {"empty block", "---\n---\n", Quick::declines},
      {"closing line with trailing spaces", "---\nclient: A\n---  \n", Quick::declines},
      {"document end marker", "---\nclient: A\n...\n---\n", Quick::declines},
      {"duplicate key", "---\nclient: A\nclient: B\n---\n", Quick::declines},
      {"duplicate unknown key", "---\nx: 1\nclient: A\nx: 2\n---\n", Quick::declines},
      {"duplicate nested key", "---\nstage_inputs:\n  s:\n    k: 1\n    k: 2\n---\n", Quick::declines},
      {"null word as a key", "---\nnull: 1\nclient: A\n---\n", Quick::declines},
      {"quoted key", "---\n'client': A\n---\n", Quick::declines},
      {"indented first key", "---\n  client: A\n---\n", Quick::declines},
      {"multi-line plain scalar", "---\nclient: A\n  B\n---\n", Quick::declines},
      {"block scalar", "---\nclient: |\n  A\n---\n", Quick::declines},
      {"anchor and alias", "---\nclient: &c A\nphase: *c\n---\n", Quick::declines},
      {"tag", "---\nclient: !!str 5\n---\n", Quick::declines},
      {"value that is a key", "---\nclient: a: b\n---\n", Quick::declines},
      {"value ending in a colon", "---\nclient: a:\n---\n", Quick::declines},
      {"two spaces after the colon", "---\nclient:  A\n---\n", Quick::declines},
      {"trailing space", "---\nclient: A \n---\n", Quick::declines},
      {"unclosed quote", "---\nclient: 'A\n---\n", Quick::declines},
      {"text after a closing quote", "---\nclient: 'A' B\n---\n", Quick::declines},
      {"compact mapping in a list", "---\nbit_us_tags:\n- a: b\n---\n", Quick::declines},
      {"nested list in a list", "---\nbit_us_tags:\n- - a\n---\n", Quick::declines},
      {"lone dash entry", "---\nbit_us_tags:\n- a\n-\n---\n", Quick::declines},
      {"list running deeper", "---\nbit_us_tags:\n- a\n  - b\n---\n", Quick::declines},
      {"list with a key after it at its column", "---\ntags:\n  - a\n  b: c\n---\n", Quick::declines},
      {"broken YAML", "---\nclient: [a\n---\n", Quick::declines},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const std::optional<Mapping> quick = orvik::core::read_front_matter_fields(test.text, kWanted);
    // Checks both directions: declining a form listed as readable fails, and so does reading one
    // listed as declined.
    EXPECT_EQ(quick.has_value(), test.quick == Quick::reads);
    // Depends on the actual result, not the expected one, so a text read against expectation is
    // still compared with the full parse.
    if (quick) expect_same_as_whole_reading(test.text, *quick);
  }
}

TEST(FrontMatterFields, KeepsOnlyTheWantedKeysInTheFilesOrder) {
  // The text puts phase before client, the reverse of their order in kWanted, so the result shows
  // which order is followed. The unwanted key between them must vanish without disturbing that
  // order.
  const std::string text = "---\nphase: x\nother: 1\nclient: A\n---\n";
  const auto quick = orvik::core::read_front_matter_fields(text, kWanted);
  ASSERT_TRUE(quick);
  std::vector<std::string> keys;
  for (const auto& [key, value] : *quick) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"phase", "client"}));
}

}  // namespace
