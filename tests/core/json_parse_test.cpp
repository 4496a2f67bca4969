/*
 * Compares a JSON reader with the library's own parser on texts both accept, and checks the kind,
 * offset and message of the fault on texts it refuses. A refused text also leaves a discarded
 * value, which read_json_or_discarded hands out by itself. The scan for nesting depth is tested
 * alone with a limit of two.
 */
#include "core/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvik::core::find_json_nesting_beyond;
using orvik::core::Json;
using orvik::core::JsonFault;
using orvik::core::kJsonNestingLimit;
using orvik::core::read_json;
using orvik::core::read_json_or_discarded;

std::string nested_arrays(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonParse, ReadsWhatTheStandardParserReads) {
  const std::string texts[] = {
      R"({"b": 1, "a": [true, null, 1.5, -3, 18446744073709551615, "x\u00e9"], "c": {}})",
      R"({"a": 1, "a": 2})",  // a repeated member keeps the last value, in its first place
      R"("just a string")",
      " [ [ ], { } ] ",
      "1e-999",  // underflow is zero, not an error
      nested_arrays(kJsonNestingLimit),
      R"({"text": "[[[[[[[[ not nesting ]"})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto reading = read_json(text);
    ASSERT_FALSE(reading.fault) << reading.fault->message;
    const Json expected = Json::parse(text);
    EXPECT_EQ(reading.value, expected);
    EXPECT_EQ(reading.value.dump(), expected.dump());  // member order too
  }
}

TEST(JsonParse, RefusesWhatCannotBeHeldBeforeBuildingIt) {
  struct Case {
    std::string text;
    JsonFault::Kind kind;
    std::size_t offset;
    std::string message;
  };
  const std::string too_deep = R"({"body": "x", "stage": )" + nested_arrays(300'000) + "}";
  // Offsets count from zero. The first bracket of the stage value is at 23 and opens level two, as
  // the object is level one, so level 101 opens at 23 + 99 = 122. For a number out of range the
  // offset is that of its last character: 1e999 fills 6 to 10.
  const Case cases[] = {
      {nested_arrays(kJsonNestingLimit + 1), JsonFault::Kind::too_deep, kJsonNestingLimit,
       "nesting deeper than 100 levels"},
      {too_deep, JsonFault::Kind::too_deep, 23 + kJsonNestingLimit - 1, "nesting deeper than 100 levels"},
      {std::string(200, '{'), JsonFault::Kind::malformed, 1, ""},  // a key must follow "{"
      {R"({"n": 1e999})", JsonFault::Kind::number_out_of_range, 10, "number out of range: '1e999'"},
      {R"([-1.5e400])", JsonFault::Kind::number_out_of_range, 8, "number out of range: '-1.5e400'"},
      {"[" + std::string(309, '9') + "]", JsonFault::Kind::number_out_of_range, 309,
       "number out of range: '" + std::string(40, '9') + "...'"},
      {R"({"a": })", JsonFault::Kind::malformed, 6, ""},
      {"", JsonFault::Kind::malformed, 0, ""},
      {"[1] x", JsonFault::Kind::malformed, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const auto reading = read_json(c.text);
    ASSERT_TRUE(reading.fault);
    EXPECT_TRUE(reading.value.is_discarded());
    EXPECT_EQ(reading.fault->kind, c.kind);
    EXPECT_EQ(reading.fault->offset, c.offset);
    // An empty message in a case leaves the wording unchecked.
    if (!c.message.empty()) {
      EXPECT_EQ(reading.fault->message, c.message);
    }
    EXPECT_TRUE(read_json_or_discarded(c.text).is_discarded());
  }
}

TEST(JsonParse, NestingLimitIsTheCallersToChoose) {
  EXPECT_FALSE(read_json("[[1]]", 2).fault);
  // The object is level one and the brackets at 6 and 7 are levels two and three, so the second
  // bracket passes the limit of 2.
  const auto reading = read_json(R"({"a": [[1]]})", 2);
  ASSERT_TRUE(reading.fault);
  EXPECT_EQ(reading.fault->kind, JsonFault::Kind::too_deep);
  EXPECT_EQ(reading.fault->offset, 7u);
}

TEST(JsonParse, NestingScanSkipsBracketsInStrings) {
  struct Case {
    std::string text;
    std::optional<std::size_t> offset;
  };
  // In the second case the escaped backslash is complete before the quote at 5, so the string ends
  // there and the bracket at 8 opens the third level. An escaped quote, as in the first case,
  // leaves the string open.
  const Case cases[] = {
      {R"(["[[[[", {"k": "\"[[["}])", std::nullopt},
      {R"([["\\", [[1]]]])", 8},
      {R"([[]])", std::nullopt},
      {R"({"a": {"b": [0]}})", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find_json_nesting_beyond(c.text, 2), c.offset);
  }
}

}  // namespace
