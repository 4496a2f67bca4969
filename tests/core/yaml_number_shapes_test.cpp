// The hand-written number scanners against the regular expressions they
// replaced: every text of up to four characters over the characters that
// matter, and longer hand-picked texts, must give the same verdict.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/yaml_number_shapes.h"

namespace {

using namespace orvik::core;

// Ties one scanner to the pattern that defines it. The name appears only in failure messages, to
// tell which of the scanners disagreed.
struct Shape {
  const char* name;
  std::regex pattern;
  std::function<bool(std::string_view)> scanner;
};

// Compiling a std::regex is slow and the tests ask for this list once per text, so it is built a
// single time.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"yaml 1.1 int", std::regex(R"(^[-+]?(0b[0-1_]+|0[0-7_]+|(0|[1-9][0-9_]*)|0x[0-9a-fA-F_]+)$)"),
       is_yaml11_int},
      {"yaml 1.1 float",
       std::regex(
           R"(^([-+]?([0-9][0-9_]*)\.[0-9_]*([eE][-+][0-9]+)?|[-+]?\.[0-9_]+([eE][-+][0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))$)"),
       is_yaml11_float},
      {"sexagesimal", std::regex(R"(^[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?$)"), is_sexagesimal},
      {"core number",
       std::regex(
           R"(^([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?|0o[0-7]+|0x[0-9a-fA-F]+|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))$)"),
       is_core_schema_number},
  };
  return all;
}

void expect_same_verdicts(const std::string& text) {
  for (const auto& shape : shapes()) {
    // regex_match needs the whole text to fit, so the scanner must also reject trailing
    // characters: "12a" is no integer although it starts as one.
    const bool expected = std::regex_match(text, shape.pattern);
    EXPECT_EQ(shape.scanner(text), expected) << shape.name << " of \"" << text << "\"";
  }
}

// The alphabet has 14 characters, which makes 14 + 196 + 2,744 + 38,416 = 41,370 texts, each tried
// on every shape. One more character of length would multiply the run by about 14.
TEST(YamlNumberShapes, EveryShortTextOverTheNumberCharactersMatchesTheRegex) {
  // Digits at the edges of the octal, sexagesimal and binary ranges, the
  // separators, signs, exponent and radix letters.
  const std::string alphabet = "01568_.-+exbo:";
  // The empty text only seeds the first round.
  std::vector<std::string> texts = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const auto& text : texts) {
      for (char c : alphabet) longer.push_back(text + c);
    }
    for (const auto& text : longer) expect_same_verdicts(text);
    // Each round extends all texts of the round before, so the full set has to be kept and not
    // just the last text.
    texts = std::move(longer);
    // A broken scanner would disagree on thousands of texts; stopping after the first length that
    // fails keeps the report short and shows the smallest examples.
    if (HasFailure()) break;
  }
}

// Covers what four characters cannot reach. 9223372036854775807 and the number after it both have
// integer shape, since the scanners judge form and not range. In "1:65" the second part exceeds 59
// and is refused, while "1:05" passes.
TEST(YamlNumberShapes, LongerTextsMatchTheRegex) {
  const std::vector<std::string> texts = {
      "0", "-0", "+0", "00", "08", "0_7", "0b", "0b_", "0b102", "0x", "0x_", "0xfF_0", "-0x1F", "0o17", "-0o17",
      "0o", "0o8", "1_000_000", "9223372036854775807", "9223372036854775808", "12a", "1__", "_1",
      ".inf", "-.inf", "+.Inf", ".INF", ".iNf", ".nan", "-.nan", "+.NaN", ".NAN", ".nAn", "inf", "nan",
      "1.", "1._", "1.5", "-1.5", "+1.5e+3", "1.5e3", "1.5E-3", "1.5e", "1.5e+", "1e5", "1e+5", "-1E-5",
      ".5", "._", "._5", ".", "-.", "+.5e-1", ".5e3", "1.2.3", "1_2.3_4", "1..2",
      "1:30", "1:60", "1:5", "1:05", "1:65", "1:555", "190:20:30", "-190:20:30.15", "+1:2:3.", "1:2:3._",
      "1:", ":30", "1::30", "1_0:30", "1:3a", "12:30:45.5e3",
      "2024-01-02", "2024-01-02T10:00:00", "1 2", " 1", "1 ", "1\n", "\xd9\xa1", "\xef\xbc\x91",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    expect_same_verdicts(text);
  }
}

}  // namespace
