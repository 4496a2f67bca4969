/*
 * Pins down how YAML text becomes typed values and which documents are refused. The tests go from
 * single plain scalars through resolve_plain_scalar, to whole documents through parse_yaml, to the
 * truth and text forms of the results. The last two turn to documents that could exhaust memory or
 * the stack, which have to end in InvalidInputError, and to deep but acceptable ones that must
 * still parse.
 */
#include "core/yaml_value.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.h"
#include "core/yaml_text.h"

namespace {

using namespace orvik::core;
using Kind = Value::Kind;

TEST(YamlValue, PlainScalarsResolveAsCommonLoadersDo) {
  struct Case {
    std::string text;
    Value expected;
  };
  // Near misses fall back to text instead of failing: 2024-02-30 has the form of a date but is no
  // real day, 1e3 lacks the dot a float needs, and twenty nines do not fit in 64 bits. A leading
  // zero means octal, so 010 is 8.
  const Case cases[] = {
      {"", Value()},
      {"~", Value()},
      {"null", Value()},
      {"NULL", Value()},
      {"yes", Value(true)},
      {"On", Value(true)},
      {"no", Value(false)},
      {"off", Value(false)},
      {"TRUE", Value(true)},
      {"42", Value(42)},
      {"-7", Value(-7)},
      {"+3", Value(3)},
      {"1_000", Value(1000)},
      {"007", Value(7)},
      {"010", Value(8)},
      {"0x1F", Value(31)},
      {"0b101", Value(5)},
      {"1.5", Value(1.5)},
      {"-.5", Value(-0.5)},
      {"1.0e+3", Value(1000.0)},
      {"2024-01-02", Value(Date{2024, 1, 2})},
      {"2024-01-02 10:20:30", Value(DateTime{Date{2024, 1, 2}, 10, 20, 30})},
      {"2024-02-30", Value("2024-02-30")},
      {"1e3", Value("1e3")},
      {"1:30", Value("1:30")},
      {"y", Value("y")},
      {"0o17", Value("0o17")},
      {"99999999999999999999", Value("99999999999999999999")},
      {"hello world", Value("hello world")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(resolve_plain_scalar(c.text), c.expected);
  }
  // Kept out of the table because NaN is unequal to itself, so an equality check could not confirm
  // it.
  EXPECT_EQ(resolve_plain_scalar(".inf").as_double(), HUGE_VAL);
  EXPECT_TRUE(std::isnan(resolve_plain_scalar(".NaN").as_double()));
}

TEST(YamlValue, QuotedAndBlockScalarsStayText) {
  // The block scalar and the tag are outside the fast reader's subset, so this document exercises
  // the general parser. The unquoted date at the end shows that plain scalars are still typed
  // there.
  const Value doc = parse_yaml("a: '007'\nb: \"yes\"\nc: |\n  line\nd: !!str 12\ne: 2024-01-02\n");
  const Mapping& m = doc.as_mapping();
  EXPECT_EQ(*m.find("a"), Value("007"));
  EXPECT_EQ(*m.find("b"), Value("yes"));
  EXPECT_EQ(*m.find("c"), Value("line\n"));
  EXPECT_EQ(*m.find("d"), Value("12"));
  EXPECT_EQ(m.find("e")->kind(), Kind::date);
}

// Emptiness counts as false for null, text and lists, and zero does for numbers. The text "no" is
// true because it is not empty; only an unquoted no in a document becomes false.
TEST(YamlValue, TruthAndEmptinessFollowTheLoaderRules) {
  EXPECT_FALSE(truth_value(Value()));
  EXPECT_FALSE(truth_value(Value("")));
  EXPECT_FALSE(truth_value(Value(0)));
  EXPECT_FALSE(truth_value(Value(List{})));
  EXPECT_TRUE(truth_value(Value("no")));  // text, not a boolean
  EXPECT_TRUE(truth_value(Value(2)));
  EXPECT_FALSE(truth_value(Value(false)));
  EXPECT_EQ(to_text(Value(5)), "5");
  EXPECT_EQ(to_text(Value(true)), "True");
  EXPECT_EQ(to_text(Value(2.0)), "2.0");
  EXPECT_EQ(to_text(Value(Date{2024, 1, 2})), "2024-01-02");
}

TEST(YamlValue, HostileDocumentsFailCleanly) {
  EXPECT_THROW(parse_yaml("a: [1, 2"), InvalidInputError);
  EXPECT_THROW(parse_yaml("a: b: c"), InvalidInputError);
  // Exponential aliases must not exhaust memory.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  // The ten lines b to k each hold ten aliases of the line before. With ten entries in a, b stands
  // for 100 and k for 10^11, from a text of about five hundred bytes.
  for (char name = 'b'; name <= 'k'; ++name) {
    bomb += std::string(1, name) + ": &" + name + " [";
    // Joins the aliases with commas, leaving out the one before the first: "*a, *a, ...".
    for (int k = 0; k < 10; ++k) bomb += std::string(k ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = name;
  }
  EXPECT_THROW(parse_yaml(bomb), InvalidInputError);
}

// Each dash stands alone on its line with the next one two columns deeper, so block_sequences(2)
// is "-\n  -\n    - x\n", three sequences deep.
std::string block_sequences(int depth) {
  std::string text;
  for (int level = 0; level < depth; ++level) text += std::string(static_cast<std::size_t>(level) * 2, ' ') + "-\n";
  return text + std::string(static_cast<std::size_t>(depth) * 2, ' ') + "- x\n";
}

// The same nesting on a single line: compact_sequences(2) gives "- - x\n", two sequences deep.
std::string compact_sequences(int depth) {
  std::string text;
  for (int level = 0; level < depth; ++level) text += "- ";
  return text + "x\n";
}

TEST(YamlValue, NestingIsBoundedBeforeTheGeneralParserRecursesIntoIt) {
  // Deep enough to overflow the stack through yaml-cpp under the sanitizers,
  // within yaml-cpp's own guard of 2,000 levels.
  const std::string too_deep[] = {
      "a: " + std::string(1900, '[') + std::string(1900, ']') + "\n",
      "a: " + std::string(1900, '{') + "x" + std::string(1900, '}') + "\n",
      "a: [" + std::string(300'000, '[') + "\n",
      block_sequences(1900),
      compact_sequences(1900),
      "a:\n  - [\n    " + std::string(1900, '[') + "\n" + std::string(1901, ']') + "\n",
      // A quoted bracket does not close a level.
      "a: [" + [] {
        std::string text;
        // Each round adds a quoted "]" and opens one real bracket. A counter that took the quoted
        // one as closing would stay near level one and let all 1,900 through.
        for (int level = 0; level < 1900; ++level) text += "\"]\", [";
        return text;
      }() + "\n",
  };
  for (const auto& text : too_deep) {
    // Cut to 60 characters, as one document is about 300,000 long.
    SCOPED_TRACE(text.substr(0, 60));
    try {
      parse_yaml(text);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidInputError& error) {
      // The exact message matters: several of these documents are also unclosed, and an ordinary
      // syntax error would mean that the bound came too late.
      EXPECT_STREQ(error.what(), "YAML nesting is deeper than 200 levels");
    }
  }
  // Everything a person or the writer produces stays far below the bound;
  // brackets inside text and block scalars are no nesting.
  const std::string within[] = {
      "a: " + std::string(150, '[') + std::string(150, ']') + "\n",
      block_sequences(150),
      compact_sequences(150),
      "body: |\n" + [] {
        std::string text;
        // Makes 399 lines, each indented one column more and each opening two brackets. Counting
        // either the columns or the brackets as nesting would pass 200, yet it is all the text of
        // one block scalar.
        for (int level = 1; level < 400; ++level) text += std::string(static_cast<std::size_t>(level), ' ') + "[{x\n";
        return text;
      }() + "next: 1\n",
      "title: a " + std::string(400, '[') + "\n",
      "quoted: '" + std::string(400, '[') + "'\nflow: ['" + std::string(400, '[') + "', \"[[[\"]\n",
  };
  for (const auto& text : within) {
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_NO_THROW(parse_yaml(text));
  }
  // Checks that the quoted bracket has not upset the structure: the first entry under a holds the
  // list [1] and a mapping, so its size is 2.
  EXPECT_EQ(parse_yaml("a:\n  - [[1], {b: '[x'}]\n").as_mapping().find("a")->as_list().at(0).as_list().size(), 2u);
}

}  // namespace
