#include "agent/stream_line.h"

#include <gtest/gtest.h>

#include "core/json_parse.h"
#include "support/agent_output_lines.h"
#include "support/stream_event_gtest_printer.h"

namespace {

using namespace orvik::agent;
using orvik::core::Json;
using orvik::testing::OnePass;

// What a line stood for when every line was read whole into a JSON value.
OutputLine read_whole(std::string_view line) {
  OutputLine reading;
  const Json object = orvik::core::read_json_or_discarded(line);
  if (object.is_discarded() || !object.is_object()) return reading;
  reading.session_id = extract_session_id(object);
  reading.event = parse_event(object);
  if (reading.event && is_terminal(*reading.event)) reading.usage = parse_usage(object);
  return reading;
}

OnePass verdict_of(const StreamLineScan& scan) {
  switch (scan.verdict) {
    case StreamLineScan::Verdict::token: return OnePass::token;
    case StreamLineScan::Verdict::nothing: return OnePass::nothing;
    default: return OnePass::undecided;
  }
}

// Whichever way a line is read, it stands for what it stood for when read
// whole; and the lines meant for the one-pass reading are read that way,
// broken ones never.
TEST(ReadOutputLine, AgreesWithTheWholeReadingOnEveryShapeOfLine) {
  for (const auto& [label, line, one_pass] : orvik::testing::agent_output_lines()) {
    SCOPED_TRACE(label);
    const OutputLine whole = read_whole(line);
    const OutputLine reading = read_output_line(line);
    EXPECT_EQ(reading.session_id, whole.session_id);
    EXPECT_EQ(reading.event, whole.event);
    EXPECT_EQ(reading.usage, whole.usage);
    const StreamLineScan scan = scan_stream_line(line);
    EXPECT_EQ(verdict_of(scan), one_pass);
    if (one_pass == OnePass::token) {
      ASSERT_TRUE(whole.event.has_value());
      EXPECT_EQ(StreamEvent(TokenDelta{scan.text}), *whole.event);
    }
  }
}

// The shapes whose reading is known without the table's help.
TEST(ReadOutputLine, ReadsTheTextOfATokenLine) {
  const struct {
    const char* label;
    std::string line;
    std::string text;
  } cases[] = {
      {"escapes decoded", orvik::testing::stream_delta_line(R"("text":"a\"\\\n\u00e9\ud83d\ude00")"),
       "a\"\\\n\xc3\xa9\xf0\x9f\x98\x80"},
      {"NUL kept", orvik::testing::stream_delta_line(R"("text":"a\u0000b")"), std::string("a\0b", 3)},
      {"null is empty", orvik::testing::stream_delta_line(R"("text":null)"), ""},
      {"last text wins", orvik::testing::stream_delta_line(R"("text":"1","text":"2")"), "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read_output_line(c.line).event, StreamEvent(TokenDelta{c.text}));
  }
}

}  // namespace
