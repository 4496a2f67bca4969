/*
 * Checks the JSON text writer: string escapes, the one-line and indented forms, and the spelling
 * of floats. Strings are compared with a slow escaper kept here, over single bytes, byte pairs,
 * random mixes and long runs, while the other tests compare with literal texts.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>

#include "core/utf8.h"

namespace {

using orvik::core::Json;
using orvik::core::dump_json_indented;
using orvik::core::dump_json_line;
using orvik::core::format_float;

// One byte at a time, as strings were first written: the reference that the
// run-copying writer must match byte for byte.
std::string escaped_one_by_one(std::string_view text) {
  const auto u_escape = [](std::string& out, unsigned unit) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", unit);
    out += buf;
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += c == '"' ? "\\\"" : c == '\\' ? "\\\\" : std::string(1, static_cast<char>(c));
      ++i;
    } else if (c < 0x80) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: u_escape(out, c); break;
      }
      ++i;
    } else {
      char32_t cp = 0xfffd;
      std::size_t len = orvik::core::decode_code_point(text, i, cp);
      if (len == 0) {
        cp = 0xfffd;
        len = 1;
      }
      // Code points above the sixteen-bit range need a surrogate pair. U+1F600 less 0x10000 is
      // 0xf600, whose upper bits 0x3d give d83d and whose lower ten bits 0x200 give de00.
      if (cp >= 0x10000) {
        u_escape(out, 0xd800 + ((cp - 0x10000) >> 10));
        u_escape(out, 0xdc00 + ((cp - 0x10000) & 0x3ff));
      } else {
        u_escape(out, cp);
      }
      i += len;
    }
  }
  return out + "\"";
}

std::string escaped(std::string_view text) {
  std::string out = "prefix ";
  // The writer must append behind existing content. The seven characters of the prefix are cut off
  // again, so a writer that replaced them would return a wrong tail.
  orvik::core::append_json_string(out, text);
  return out.substr(7);
}

TEST(JsonText, StringsAreEscapedAsOneByteAtATimeWouldEscapeThem) {
  // Every byte alone and between plain text; every pair of the bytes that
  // matter; then random mixes of them, valid and broken UTF-8 alike.
  const std::string matter = std::string("a\"\\/ ~\x7f\n\r\t\b\f\x01\x1f", 14) + std::string(1, '\0') +
                             "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x80\xbf\xc0\xc1\xed\xa0\xf4\x90\xf5\xfe\xff";
  for (int byte = 0; byte < 256; ++byte) {
    const std::string text = "ab" + std::string(1, static_cast<char>(byte)) + "cd";
    SCOPED_TRACE(byte);
    EXPECT_EQ(escaped(std::string(1, static_cast<char>(byte))), escaped_one_by_one(std::string(1, static_cast<char>(byte))));
    EXPECT_EQ(escaped(text), escaped_one_by_one(text));
  }
  // Plain runs are read eight bytes at a time: every byte at every place of
  // a run longer than two such words.
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < 17; ++at) {
      std::string text(17, 'x');
      text[at] = static_cast<char>(byte);
      SCOPED_TRACE(at);
      EXPECT_EQ(escaped(text), escaped_one_by_one(text));
    }
  }
  for (const char first : matter) {
    for (const char second : matter) {
      const std::string text{first, second};
      EXPECT_EQ(escaped(text), escaped_one_by_one(text));
    }
  }
  // The fixed seed gives the same 5000 texts, each 0 to 39 bytes long, on every run, so a failure
  // can be repeated.
  std::mt19937 random(19);
  for (int round = 0; round < 5000; ++round) {
    std::string text(random() % 40, ' ');
    for (char& c : text) c = matter[random() % matter.size()];
    SCOPED_TRACE(escaped_one_by_one(text));
    EXPECT_EQ(escaped(text), escaped_one_by_one(text));
  }
  EXPECT_EQ(escaped(""), "\"\"");
  const std::string long_plain(100000, 'x');
  EXPECT_EQ(escaped(long_plain + "\xc3\xa9" + long_plain), escaped_one_by_one(long_plain + "\xc3\xa9" + long_plain));
}

TEST(JsonText, OneLineFormUsesSpacedSeparatorsAndAsciiEscapes) {
  struct Case {
    Json value;
    std::string expected;
  };
  // Members come out in the order given, z before a, and 1.0 keeps its fraction so that it still
  // reads as a float.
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
  // Each level indents by two spaces, empty containers stay on one line, and no newline follows
  // the last brace.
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
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xff escape.
  EXPECT_EQ(dump_json_line(Json(std::string("a\xff" "b"))), R"("a\ufffdb")");
}

TEST(JsonText, FloatsUseShortestRoundTripForm) {
  struct Case {
    double value;
    std::string expected;
  };
  // Apart from zero, which keeps its sign, plain digits are used from 0.0001 up to just below
  // 1e16, and 9999999999999998.0 is the last double before that point. Outside this range an
  // exponent with a sign and at least two digits takes over.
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
