#include "core/json_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using orvik::core::Json;
using orvik::core::dump_json_indented;
using orvik::core::dump_json_line;
using orvik::core::format_float;

TEST(JsonText, OneLineFormUsesSpacedSeparatorsAndAsciiEscapes) {
  struct Case {
    Json value;
    std::string expected;
  };
  const Case cases[] = {
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json{{"a", 1}, {"b", Json::array({true, nullptr, "x"})}},
       R"({"a": 1, "b": [true, null, "x"]})"},
      {Json{{"nested", Json{{"empty", Json::object()}, {"list", Json::array()}}}},
       R"({"nested": {"empty": {}, "list": []}})"},
      {Json("caf\xc3\xa9"), R"("caf\u00e9")"},
      {Json("\xf0\x9f\x98\x80"), R"("\ud83d\ude00")"},
      {Json("q\"b\\s/\n\t\x01\x7f"), R"("q\"b\\s/\n\t\u0001\u007f")"},
      {Json{{"z", 1}, {"a", 2}}, R"({"z": 1, "a": 2})"},
      {Json(-5), "-5"},
      {Json(18446744073709551615ull), "18446744073709551615"},
      {Json(1.0), "1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(dump_json_line(c.value), c.expected);
  }
}

TEST(JsonText, IndentedFormPutsOneMemberPerLine) {
  const Json value{{"name", "Ren\xc3\xa9"}, {"list", Json::array({1, Json::object()})},
                   {"empty", Json::array()}, {"obj", Json{{"k", nullptr}}}};
  EXPECT_EQ(dump_json_indented(value),
            "{\n"
            "  \"name\": \"Ren\\u00e9\",\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"obj\": {\n"
            "    \"k\": null\n"
            "  }\n"
            "}");
}

TEST(JsonText, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(dump_json_line(Json(std::string("a\xff" "b"))), R"("a\ufffdb")");
}

TEST(JsonText, FloatsUseShortestRoundTripForm) {
  struct Case {
    double value;
    std::string expected;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.25e-7, "1.25e-07"},
      {1712345678.123456, "1712345678.123456"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_float(c.value), c.expected);
  }
}

}  // namespace
