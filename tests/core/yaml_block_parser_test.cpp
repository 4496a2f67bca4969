/*
 * Holds the fast block reader to the results of the yaml-cpp based parser. A table of documents
 * states for each one whether parse_yaml_block_subset should return a value or decline; any value
 * it returns must then equal what parse_yaml_with_yaml_cpp gives, plain spellings included. Other
 * tests feed emit_yaml_mapping output back through the fast reader, and check that parse_yaml
 * reports invalid text in the words of the yaml-cpp parser. The helpers nest, so a failure inside
 * them is placed by the SCOPED_TRACE of the calling loop.
 */
#include "core/yaml_block_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/yaml_text.h"
#include "support/caught_error.h"

namespace {

using namespace orvik::core;
using orvik::testing::error_message;

// The outcome a case pins down: fast means the reader must return a value, fallback that it must
// return nullopt. Both directions are checked, so a subset that grows or shrinks fails the table
// until the entry is moved on purpose.
enum class Path { fast, fallback };

// The text is an owned string, so generated documents sit beside literals. A literal is converted
// up to its first NUL, so a document with a NUL byte inside would need an explicit length.
struct Case {
  std::string name;
  std::string text;
  // Says what the fast reader does and nothing about validity: "a: [1, 2]" and the malformed "a:
  // b: c" are both fallback cases.
  Path path;
};

// Where two values differ in the spelling kept for rewrites, or "".
std::string plain_source_difference(const Value& fast, const Value& full, const std::string& at) {
  // The node is compared before its children, so the path in the message names the outermost
  // difference. With "a: 007" kept as '007' by the fast reader and as '7' by the other, the result
  // is "/a: '007' against '7'", the fast side first.
  if (fast.plain_source() != full.plain_source()) {
    return at + ": '" + fast.plain_source() + "' against '" + full.plain_source() + "'";
  }
  // When one side is a list and the other is not, nothing is compared here and the result can be
  // empty. That is why the caller also compares the two values as wholes.
  if (fast.is_list() && full.is_list()) {
    const List& a = fast.as_list();
    const List& b = full.as_list();
    // Stops at the shorter list, so a missing tail is not reported here; the equality check in
    // expect_same_as_yaml_cpp has to catch it.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      std::string found = plain_source_difference(a[i], b[i], at + "/" + std::to_string(i));
      if (!found.empty()) return found;
    }
  }
  if (fast.is_mapping() && full.is_mapping()) {
    // Entries are paired by position, not by key, and the path takes its key from the fast side.
    // The loop asks as_mapping for the end again on each step, which works only while that call
    // hands back the same stored mapping and not a copy.
    auto a = fast.as_mapping().begin();
    auto b = full.as_mapping().begin();
    for (; a != fast.as_mapping().end() && b != full.as_mapping().end(); ++a, ++b) {
      std::string found = plain_source_difference(a->second, b->second, at + "/" + a->first);
      if (!found.empty()) return found;
    }
  }
  return {};
}

// The fast reader either declines or reads exactly what yaml-cpp reads,
// spelling included.
void expect_same_as_yaml_cpp(const std::string& text, const std::optional<Value>& fast) {
  // The yaml-cpp parse runs even when the fast reader declined. Its result is then dropped, but an
  // exception of a type other than InvalidInputError still escapes and fails the test for a
  // fallback document.
  std::optional<Value> full;
  std::string error;
  try {
    full = parse_yaml_with_yaml_cpp(text);
  } catch (const InvalidInputError& e) {
    error = e.what();
  }
  // Declining is a correct answer for any document as far as this helper is concerned; whether it
  // was the expected one is checked by the caller.
  if (!fast) return;
  // Has to be fatal, because the next lines dereference full. It returns from this helper only, so
  // the calling loop goes on with its next document.
  ASSERT_TRUE(full.has_value()) << "yaml-cpp rejects what the fast reader accepted: " << error;
  EXPECT_EQ(*fast, *full);
  // Comparing with "" instead of testing for emptiness makes the failure output show the path and
  // both spellings.
  EXPECT_EQ(plain_source_difference(*fast, *full, ""), "");
}

// Builds depth nested keys with one leaf mapping under the last, so depth + 1 mappings in all. For
// example nested_mappings(2) gives "k0:\n  k1:\n    leaf: 1\n". The table expects depth 12 to be
// read fast and depth 150 to be declined, which brackets the reader's depth limit without fixing
// its exact value.
std::string nested_mappings(int depth) {
  std::string text;
  for (int level = 0; level < depth; ++level) {
    // Each level sits two spaces deeper than its parent, and the number in the key makes it clear
    // in a printed document which level a line belongs to.
    text +=
        std::string(static_cast<std::size_t>(level) * 2, ' ') + "k" + std::to_string(level) + ":\n";
  }
  return text + std::string(static_cast<std::size_t>(depth) * 2, ' ') + "leaf: 1\n";
}

// Cases are grouped by feature, with those the fast reader must decline at the end. Some of these
// are good YAML outside the subset, such as anchors, and some are errors, such as an unclosed
// quote; declining covers both, since the general parser then decides. When the subset is
// extended, a case moves from fallback to fast and is from then on compared value by value.
const std::vector<Case>& differential_cases() {
  // Built once, on the first call, and handed out by reference. Literals with non-ASCII bytes are
  // split where the next character is a hex digit: an \x escape takes in every hex digit that
  // follows, so "\xb8" directly before "d" would become one escape too large for a char.
  static const std::vector<Case> cases = {
      // Documents without content.
      {"empty document", "", Path::fast},
      {"comment-only document", "# just a note\n  # indented note\n", Path::fast},
      {"blank lines only", "\n   \n\n", Path::fast},
      // Mappings.
      {"flat mapping", "a: 1\nb: text\nc: two words\n", Path::fast},
      {"nested mapping", "outer:\n  inner: 1\n  other: x\nnext: 2\n", Path::fast},
      {"deep nesting", nested_mappings(12), Path::fast},
      {"one-space indentation", "a:\n b:\n  c: 1\n d: 2\ne: 3\n", Path::fast},
      {"three-space indentation", "a:\n   b:\n      c: 1\n   d:\n   - x\n", Path::fast},
      {"four-space indentation", "a:\n    b: 1\n    c:\n        - x\n        - y\n", Path::fast},
      {"indented root mapping", "  a: 1\n  b:\n    c: 2\n", Path::fast},
      {"keys with spaces", "my key: v\nanother  key: w\n", Path::fast},
      {"spaces before the colon", "key   : v\n", Path::fast},
      {"colons inside keys and values", "a:b: c\nstg::01-intake: x\nurl: http://x.org/a:b\n",
       Path::fast},
      {"quoted keys", "'a b': 1\n\"c\\td\": 2\n'': 3\n\"it's\": 4\n", Path::fast},
      {"quoted key with nested value", "'x y':\n  z: 1\n\"q\":\n- 1\n", Path::fast},
      {"quoted key with a space before the colon", "'a' : 1\n", Path::fast},
      {"null words as keys", "~: a\nx: 1\n", Path::fast},
      {"Null as key", "Null: b\n", Path::fast},
      {"words and numbers as keys", "yes: 1\n007: 2\n1.5: 3\n2024-01-02: 4\n", Path::fast},
      // Empty values and empty collections.
      {"empty values", "a:\nb:\nc: 1\n", Path::fast},
      {"empty value with trailing spaces", "a:   \nb: 2\n", Path::fast},
      {"empty value at the end", "a: 1\nb:", Path::fast},
      {"empty flow collections", "a: []\nb: {}\nc: [] # none\n", Path::fast},
      {"empty flow collections as entries", "- []\n- {}\n", Path::fast},
      {"empty list as document", "[]", Path::fast},
      {"empty mapping as document", "{}\n", Path::fast},
      // Sequences.
      {"indented sequence", "tags:\n  - a\n  - b\nnext: 1\n", Path::fast},
      {"sequence at its key's column", "tags:\n- a\n- b\nnext: 1\n", Path::fast},
      {"root sequence", "- a\n- 2\n- ~\n", Path::fast},
      {"mappings as entries", "items:\n- key: a\n  label: A\n- key: b\n  label: B\nafter: 1\n",
       Path::fast},
      {"entry mapping with a sequence at its key's column then a key",
       "- key: a\n  options:\n  - x\n  - y\n  required: true\n- key: b\n", Path::fast},
      {"entry mapping with a deeper nested mapping", "- a:\n    b: 1\n  c: 2\n", Path::fast},
      {"entry mapping key left empty", "- a:\n- x\n", Path::fast},
      {"entry mapping key empty then sibling", "- a:\n  b: 1\n", Path::fast},
      {"dash then nested sequence below", "-\n  - a\n  - b\n-\n  - c\n", Path::fast},
      {"dash then nested mapping one column deeper", "-\n a: 1\n b: 2\n", Path::fast},
      {"compact nested sequence", "- - a\n  - b\n- - c\n", Path::fast},
      {"compact sequence of empty entry", "- -\n", Path::fast},
      {"empty entries", "-\n- \n- x\n", Path::fast},
      {"several spaces after the dash", "-   a: 1\n    b: 2\n-    x\n", Path::fast},
      {"entries starting with a dash", "- -1\n- --x\n- -.5\n", Path::fast},
      // Comments and line ends.
      {"full-line comments", "# head\n   # indented head\na: 1\n# mid\nb: 2\n# tail\n", Path::fast},
      {"comments after values",
       "a: 1 # one\nb: 'x' # two\nc: \"y\"   # three\nd: {} # four\ne: text   # five\n",
       Path::fast},
      {"comment after an empty value", "a: # nothing here\n  b: 1\n", Path::fast},
      {"comment after a dash", "- # first\n  - a\n", Path::fast},
      {"hash without a space is text", "a: b#c\nurl: http://x.org/#frag\nc#d: e\n", Path::fast},
      {"comment between nested lines", "a:\n  # note\n  b: 1\n# note\n  c: 2\n", Path::fast},
      {"comment in a sequence at its column", "tags:\n  - a\n  # - b\n  - c\n", Path::fast},
      {"crlf line ends", "a: 1\r\nb:\r\n- x\r\n- 'y'\r\nc: \"z\"\r\n", Path::fast},
      {"trailing spaces", "a: b   \nc: 'd'   \ne:\n  - f  \n", Path::fast},
      {"blank lines with spaces inside", "a: 1\n     \n\nb: 2\n", Path::fast},
      {"no final line break", "a: 1\nb: [] ", Path::fast},
      // Scalars.
      {"booleans", "a: yes\nb: No\nc: on\nd: OFF\ne: true\nf: False\ng: y\n", Path::fast},
      {"null spellings", "a: ~\nb: null\nc: Null\nd: NULL\ne: nil\n", Path::fast},
      {"integers", "a: 007\nb: 0x1F\nc: -7\nd: +3\ne: 1_000\nf: 0b101\ng: -0\n", Path::fast},
      {"floats", "a: 1.5\nb: -.5\nc: 1.0e+3\nd: .inf\ne: -.Inf\nf: 1.50\n", Path::fast},
      {"number-like text", "a: 1e3\nb: 1:30\nc: 0o17\nd: 99999999999999999999\ne: 1.2.3\n",
       Path::fast},
      {"dates and times",
       "a: 2024-01-02\nb: 2024-01-02 10:20:30\nc: 2024-01-02T10:20:30Z\n"
       "d: 2024-1-2 10:20:30.5 +02:00\ne: 2024-02-30\n",
       Path::fast},
      {"single-quoted", "key: 'it''s'\nb: '#x'\nc: 'a: b'\nd: ''\ne: '  padded  '\n", Path::fast},
      {"double-quoted", "a: \"a: b\"\nb: \"\"\nc: \"yes\"\nd: \"say \\\"hi\\\"\"\n", Path::fast},
      {"double-quoted unicode escape", "k: \"\\u00e9\"\n", Path::fast},
      {"every double-quoted escape",
       "k: \"\\\\ \\\" \\/ \\0 \\a \\b \\t \\n \\v \\f \\r \\e \\  \\N \\_ \\L \\P "
       "\\x41 \\xe9 \\u00e9 \\u2028 \\U0001F600\"\n",
       Path::fast},
      {"plain text with punctuation", "a: x, y\nb: f(x) [1]\nc: a{b}\nd: it's \"ok\"\ne: a - b\n",
       Path::fast},
      {"non-ASCII text",
       "name: \xc3\x9cn\xc3\xaf"
       "c\xc3\xb8"
       "d\xc3\xa9 \xe2\x9c\x93\nemoji: \xf0\x9f\x98\x80\n",
       Path::fast},
      {"plain scalar document", "hello world\n", Path::fast},
      {"plain scalar document with a colon", "key:value", Path::fast},
      {"quoted scalar document", "'text'\n", Path::fast},
      {"null document", "~\n", Path::fast},
      {"number document", "42", Path::fast},
      // Outside the subset.
      {"tab indentation", "a:\n\tb: 1\n", Path::fallback},
      {"tab inside a value", "a: b\tc\n", Path::fallback},
      {"flow sequence with content", "a: [1, 2]\n", Path::fallback},
      {"flow mapping with content", "a: {b: 1}\n", Path::fallback},
      {"spaced empty flow sequence", "a: [ ]\n", Path::fallback},
      {"anchor and alias", "a: &x 1\nb: *x\n", Path::fallback},
      {"tag", "a: !!str 12\n", Path::fallback},
      {"literal block scalar", "a: |\n  line\n", Path::fallback},
      {"folded block scalar", "a: >-\n  folded\n  text\n", Path::fallback},
      {"multi-line plain scalar", "a: b\n  c\nd: e\n", Path::fallback},
      {"multi-line plain entry", "- a\n  b\n", Path::fallback},
      {"multi-line single-quoted", "a: 'b\n  c'\n", Path::fallback},
      {"multi-line double-quoted", "a: \"b\\\n  c\"\n", Path::fallback},
      {"scalar on the line below its key", "a:\n  hello\n", Path::fallback},
      {"complex key", "? a\n: b\n", Path::fallback},
      {"document start inside", "a: 1\n---\nb: 2\n", Path::fallback},
      {"document end inside", "a: 1\n...\n", Path::fallback},
      {"directive", "%YAML 1.1\n---\na: 1\n", Path::fallback},
      {"duplicate keys", "a: 1\nb: 2\na: 3\n", Path::fallback},
      {"duplicate null keys", "~: 1\nnull: 2\n", Path::fallback},
      {"merge key", "<<: 1\n", Path::fallback},
      {"invalid escape", "a: \"\\q\"\n", Path::fallback},
      {"escaped single quote in double quotes", "a: \"\\'\"\n", Path::fallback},
      {"surrogate escape", "a: \"\\ud800\"\n", Path::fallback},
      {"short hex escape", "a: \"\\x4\"\n", Path::fallback},
      {"mapping value inside a value", "a: b: c\n", Path::fallback},
      {"value ending in a colon", "a: b:\n", Path::fallback},
      {"unclosed flow sequence", "a: [\n", Path::fallback},
      {"unclosed quote", "a: 'x\n", Path::fallback},
      {"text after a quoted value", "a: 'x' y\n", Path::fallback},
      {"quoted key without a space after the colon", "\"a\":b\n", Path::fallback},
      {"sequence after a key on the same line", "key: - a\n", Path::fallback},
      {"bad indentation", "a:\n   - x\n  b: 1\n", Path::fallback},
      {"sequence then key at the root", "- a\nb: 1\n", Path::fallback},
      {"mapping then entry at the root", "a: 1\n- b\n", Path::fallback},
      {"deeper comment after a plain value", "a: b\n  # c\nd: e\n", Path::fallback},
      {"comment after a plain document", "hello\n# c\n", Path::fallback},
      {"byte-order mark",
       "\xef\xbb\xbf"
       "a: 1\n",
       Path::fallback},
      {"lone carriage return", "a: 1\rb: 2\r", Path::fallback},
      {"control character", "a: b\x01\n", Path::fallback},
      {"next-line character",
       "a: b\xc2\x85"
       "c\n",
       Path::fallback},
      {"line separator",
       "a: b\xe2\x80\xa8"
       "c\n",
       Path::fallback},
      {"not UTF-8", "a: \xff\n", Path::fallback},
      {"reserved indicators", "a: @x\nb: `y`\n", Path::fallback},
      {"plain scalar starting with a colon", "a: :x\n", Path::fallback},
      {"nesting deeper than the fast reader goes", nested_mappings(150), Path::fallback},
  };
  return cases;
}

// The checks on the path are non-fatal, so one wrong case does not hide the ones after it, and the
// comparison with yaml-cpp still runs when a document that should have been declined was read.
TEST(YamlBlockParser, ReadsExactlyWhatYamlCppReadsOrDeclines) {
  for (const auto& c : differential_cases()) {
    SCOPED_TRACE(c.name);
    // Called outside a try block: the reader has to signal "not mine" by returning nullopt, also
    // for malformed text, and an exception would end the test.
    const std::optional<Value> fast = parse_yaml_block_subset(c.text);
    if (c.path == Path::fast) {
      EXPECT_TRUE(fast.has_value()) << "expected the fast path";
    } else {
      EXPECT_FALSE(fast.has_value()) << "expected a fallback";
    }
    expect_same_as_yaml_cpp(c.text, fast);
  }
}

// Typed values lose their spelling: yes becomes true, 007 becomes 7 and 1.50 becomes 1.5. The
// plain source keeps the written form beside the value, so that a rewrite can put back what the
// document had.
TEST(YamlBlockParser, KeepsThePlainSpellingForRewrites) {
  const std::optional<Value> doc =
      parse_yaml_block_subset("flag: yes\ncode: 007\nratio: 1.50\nnone: ~\nname: text\n");
  // Must stop the test here, since the lines below read through doc.
  ASSERT_TRUE(doc.has_value());
  const Mapping& meta = doc->as_mapping();
  EXPECT_EQ(meta.find("flag")->plain_source(), "yes");
  EXPECT_EQ(meta.find("code")->plain_source(), "007");
  EXPECT_EQ(meta.find("ratio")->plain_source(), "1.50");
  EXPECT_EQ(meta.find("none")->plain_source(), "");  // yaml-cpp forgets how a null was written
  // A plain scalar that stays text reports an empty spelling, just as the null above does, so an
  // empty plain_source does not by itself tell what kind of value it belongs to.
  EXPECT_EQ(meta.find("name")->plain_source(), "");
}

// The fast reader must not put its own wording in front of users. It declines each of these
// documents, and the error from parse_yaml then has to match the one from the yaml-cpp parser to
// the letter.
TEST(YamlBlockParser, InvalidDocumentsKeepTheYamlCppMessage) {
  const std::string documents[] = {
      "a: [1, 2",    "a: b: c",    "a: 'x",      "a: \"\\q\"",
      "a: 1\n- b\n", "key: - a\n", "a: 'x' y\n", "a:\n   - x\n  b: 1\n"};
  for (const auto& text : documents) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_yaml_block_subset(text).has_value());
    // The expected message is taken from a live run and not written out here, so the test does not
    // depend on how yaml-cpp words its errors.
    std::string expected;
    try {
      parse_yaml_with_yaml_cpp(text);
    } catch (const InvalidInputError& e) {
      expected = e.what();
    }
    // If the yaml-cpp parser accepted the text, expected would stay empty and there would be no
    // message to compare. As this stands in the test body itself, it ends the whole test, unlike
    // the same kind of check inside a helper.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(error_message<InvalidInputError>([&] { parse_yaml(text); }), expected);
  }
}

// The texts that front matter round-trip tests use: every one must come back
// through the fast reader, as key, value and entry.
const std::vector<std::string>& tricky_texts() {
  // Nearly every entry would change meaning if written without quotes: some would turn into
  // another type (007, yes, 1.5), some begin with or contain YAML syntax ("- item", "a: b"), and
  // others hold blanks, line breaks or control characters that plain text would lose or that the
  // reader declines. The rest, such as "a:b" and "-x", lie just on the harmless side of those
  // rules.
  static const std::vector<std::string> texts = {
      "007",
      "yes",
      "No",
      "null",
      "~",
      "",
      "2024-01-02",
      "2024-01-02 10:20:30",
      "1.5",
      "1e3",
      ".inf",
      "0x1F",
      "0o17",
      "1:30",
      "y",
      " lead",
      "trail ",
      "a: b",
      "#x",
      "a #b",
      "key:",
      "- item",
      "? q",
      "[list]",
      "{map}",
      "*alias",
      "&anchor",
      "!tag",
      "|",
      ">",
      "'single'",
      "\"double\"",
      "multi\nline\n",
      "\nlead newline",
      "tab\there",
      "back\\slash",
      "caf\xc3\xa9",
      "\xe2\x80\xa8sep",
      "\xef\xbb\xbf"
      "bom",
      "ctrl\x01",
      "%percent",
      "@at",
      "`tick",
      "...",
      "---",
      "<<",
      "=",
      "true",
      "FALSE",
      "-",
      "12:30:45",
      "+1",
      "-0",
      "1_000",
      "\xc3\x9cn\xc3\xaf"
      "c\xc3\xb8"
      "d\xc3\xa9 \xe2\x9c\x93",
      "crlf\r\nline",
      "\xf0\x9f\x98\x80",
      "it's",
      "x\x7fy",
      "\xc2\x85nel",
      "nbsp\xc2\xa0",
      "quote\"",
      "  ",
      "a:b",
      "a,b",
      "-x",
  };
  return texts;
}

// Writes the mapping, reads it back with the fast reader alone and compares it with the input,
// then with yaml-cpp. The last step catches the case where writer and fast reader agree with each
// other but not with YAML.
void expect_fast_round_trip(const Mapping& meta) {
  const std::string text = emit_yaml_mapping(meta);
  // Adds the emitted text to each failure below, which is what shows the quoting the writer chose.
  SCOPED_TRACE(text);
  const std::optional<Value> fast = parse_yaml_block_subset(text);
  ASSERT_TRUE(fast.has_value()) << "writer output fell back";
  // An empty mapping does not come back as one: it is expected to read as null, the value of a
  // document without content.
  EXPECT_EQ(*fast, meta.empty() ? Value() : Value(meta));
  expect_same_as_yaml_cpp(text, fast);
}

// Puts each text in every position where quoting rules can differ: as a value, as a key, as a list
// entry, and inside nested mappings and lists.
TEST(YamlBlockParser, WriterOutputTakesTheFastPath) {
  for (const auto& text : tricky_texts()) {
    SCOPED_TRACE(text);
    Mapping meta;
    meta.set("value", text);
    meta.set(text.empty() ? "empty-key" : text, "as key");
    // For one text this covers a direct entry, a value in a mapping that is itself an entry, an
    // entry of a list under such a mapping, and a list directly inside a list.
    meta.set("list", List{text, Mapping{{"inner", text}, {"again", List{text}}}, List{text}});
    meta.set("nested", Mapping{{"deeper", Mapping{{"text", text}}}});
    expect_fast_round_trip(meta);
  }
}

// The texts above are all strings; here the writer has to pick spellings that read back as the
// same type.
TEST(YamlBlockParser, WriterOutputOfTypedValuesTakesTheFastPath) {
  // Mixes the empty forms in one mapping: empty text, empty list and null must stay apart after
  // the round trip, though all three are easily written as nothing.
  const Mapping stage{{"name", "Intake"},
                      {"goal", ""},
                      {"operator_inputs", List{Mapping{{"key", "client"},
                                                       {"label", "Client"},
                                                       {"options", List{"a", "b"}},
                                                       {"required", true}},
                                               Mapping{{"key", "notes"}, {"type", "long_text"}}}},
                      {"artifact_inputs", List{}},
                      {"gate", false},
                      {"capability_pack_override", Value()}};
  // The floats at both ends matter because a bare "1e16" has no dot and would be read back as
  // text, so the writer needs a form the float rules accept. The two DateTime values differ in
  // their last field, absent in one and zero in the other, and both have to survive.
  const Mapping typed{{"i", -12},
                      {"f", 0.1},
                      {"big", 1e16},
                      {"small", 1.5e-5},
                      {"b", true},
                      {"n", Value()},
                      {"d", Date{2024, 1, 2}},
                      {"dt", DateTime{Date{2024, 1, 2}, 10, 20, 30, 5, std::nullopt}},
                      {"dtz", DateTime{Date{2024, 1, 2}, 10, 20, 30, 0, 0}},
                      {"nested", Mapping{{"deep", List{List{1, 2}, Mapping{}, List{}}}}},
                      {"lists", List{List{List{"x"}}, Mapping{{"m", Mapping{{"n", 1}}}}}}};
  expect_fast_round_trip(stage);
  expect_fast_round_trip(typed);
  // Reaches the branch of the helper that expects null.
  expect_fast_round_trip(Mapping{});
}

}  // namespace
