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
  EXPECT_EQ(resolve_plain_scalar(".inf").as_double(), HUGE_VAL);
  EXPECT_TRUE(std::isnan(resolve_plain_scalar(".NaN").as_double()));
}

TEST(YamlValue, QuotedAndBlockScalarsStayText) {
  const Value doc = parse_yaml("a: '007'\nb: \"yes\"\nc: |\n  line\nd: !!str 12\ne: 2024-01-02\n");
  const Mapping& m = doc.as_mapping();
  EXPECT_EQ(*m.find("a"), Value("007"));
  EXPECT_EQ(*m.find("b"), Value("yes"));
  EXPECT_EQ(*m.find("c"), Value("line\n"));
  EXPECT_EQ(*m.find("d"), Value("12"));
  EXPECT_EQ(m.find("e")->kind(), Kind::date);
}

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
  for (char name = 'b'; name <= 'k'; ++name) {
    bomb += std::string(1, name) + ": &" + name + " [";
    for (int k = 0; k < 10; ++k) bomb += std::string(k ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = name;
  }
  EXPECT_THROW(parse_yaml(bomb), InvalidInputError);
}

}  // namespace
