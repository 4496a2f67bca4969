/*
 * Checks that writing a run event straight to text gives the same bytes as building its JSON value
 * and dumping that. One set of awkward events serves twice, first to compare single lines and then
 * to drive two whole runs, one given the events and the other their JSON values. Both runs'
 * streams are read to the end and compared, with their history files, against text worked out from
 * the JSON values. The JSON path is the reference throughout, so a change to it moves the
 * expectations too.
 */
#include "operator/run_event_text.h"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "agent/stream_line.h"
#include "core/files.h"
#include "core/json_parse.h"
#include "http/event_queue.h"
#include "operator/active_run.h"
#include "project/stage_history.h"
#include "support/agent_output_lines.h"
#include "support/coroutine_loop_for_tests.h"
#include "support/temp_dir.h"

namespace {

namespace agent = orvik::agent;
using orvik::core::Json;
using orvik::http::EventQueue;
using orvik::operator_app::ActiveRun;
using orvik::operator_app::append_run_event_line;
using orvik::operator_app::run_event_json;

// The writer appends to a string the caller owns, so starting from an empty one gives the event's
// text alone. It holds no line break; the callers add what a frame or a history line needs.
std::string line_of(const agent::StreamEvent& event) {
  std::string line;
  append_run_event_line(line, event);
  return line;
}

// Token texts that exercise the writer's escaping.
const std::string TRICKY_TEXTS[] = {
    "",
    "plain tok ",
    "quote \" backslash \\ slash /",
    "controls \b\f\n\r\t \x01 \x1f \x7f",
    std::string("NUL \0 inside", 13),
    "non-ASCII na\xc3\xafve \xe4\xb8\xad \xf0\x9f\x98\x80",
    "invalid UTF-8 \xff \xc0\xaf \xed\xa0\x80 cut \xe4\xb8",
    std::string(70000, 'h'),
};

std::vector<agent::StreamEvent> tricky_events() {
  std::vector<agent::StreamEvent> events;
  for (const auto& text : TRICKY_TEXTS) events.push_back(agent::TokenDelta{text});
  // Covers nesting, null, an empty object, a negative number and exponents, each of which the
  // direct writer must spell exactly as the dump does.
  events.push_back(agent::ToolUse{"Write", Json::parse(R"({"path":"a\u00e9.md","n":-3,"f":2.5e-7,"big":1e300,)"
                                                       R"("list":[1,[2,{"k":null}]],"empty":{},"ok":true})")});
  events.push_back(agent::ToolUse{"Read", Json::object()});
  events.push_back(agent::ToolResult{"t1", false, "two\nlines \xe2\x80\x94 \xff"});
  events.push_back(agent::TurnComplete{"end_turn"});
  events.push_back(agent::TurnFailed{-1, "boom \"\xc3\xa9\""});
  events.push_back(agent::UsageReport{0.0123, 10, 20, nullptr, 1.5e-5, 1500, 3});
  return events;
}

// The text written straight from a token is the text of its JSON value.
TEST(RunEventText, WritesTheBytesOfTheEventsJsonValue) {
  for (const auto& event : tricky_events()) {
    // Cut to 80 characters because one of the token texts is 70000 long.
    SCOPED_TRACE(orvik::core::dump_json_line(run_event_json(event)).substr(0, 80));
    EXPECT_EQ(line_of(event), orvik::core::dump_json_line(run_event_json(event)));
  }
}

// An agent line becomes the same frame as when every line was read whole
// into a JSON value and the event built as one.
TEST(RunEventText, AgentLinesBecomeTheFramesTheyBecameThroughJsonValues) {
  for (const auto& [label, line, one_pass] : orvik::testing::agent_output_lines()) {
    SCOPED_TRACE(label);
    std::string before;
    // The reference path parses the whole line and skips what is unreadable or no object. A line
    // without an event leaves this text empty, and the direct reading must then give nothing as
    // well.
    const Json object = orvik::core::read_json_or_discarded(line);
    if (!object.is_discarded() && object.is_object()) {
      if (const auto event = agent::parse_event(object))
        before = "data: " + orvik::core::dump_json_line(run_event_json(*event)) + "\n\n";
    }
    std::string after;
    if (const auto reading = agent::read_output_line(line); reading.event) {
      after = "data: " + line_of(*reading.event) + "\n\n";
    }
    EXPECT_EQ(after, before);
  }
}

// Every byte a stream's writer would send, to the end marker.
std::string drain(const std::shared_ptr<EventQueue>& queue) {
  std::string sent;
  // Blocks the test until the reader reaches the end, so callers close the run before they drain
  // its queues.
  orvik::testing::run_on_loop([&]() -> boost::asio::awaitable<void> {
    EventQueue::Reader reader(queue, co_await boost::asio::this_coro::executor);
    std::string batch;
    for (bool more = true; more;) {
      // The last batch may carry bytes along with the false that ends the loop, so it is added
      // before the condition is tested.
      more = co_await reader.next_batch(batch);
      sent += batch;
    }
  }());
  return sent;
}

class ActiveRunBytesTest : public orvik::testing::TempDirTest {};

// A run broadcasting agent events sends its live streams, a late stream and
// the stage's history file the bytes it sent when it broadcast their JSON
// values; every live stream gets every frame.
TEST_F(ActiveRunBytesTest, EventsAndTheirJsonValuesGiveTheSameStreamsAndHistory) {
  const auto events = tricky_events();
  struct Outcome {
    std::vector<std::string> live;
    std::string replay;
    std::string history;
  };
  // Each call gets a project folder of its own, so the two histories cannot mix.
  const auto run_with = [&](const std::string& project, bool as_json) {
    ActiveRun run(root() / project, "stg::draft");
    // Subscribed before the first event, so these three follow the run live. Three of them show
    // that one reader does not take frames from another.
    std::vector<std::shared_ptr<EventQueue>> streams{run.subscribe(), run.subscribe(), run.subscribe()};
    for (const auto& event : events) {
      if (as_json) {
        run.broadcast(run_event_json(event));
      } else {
        run.broadcast(event);
      }
    }
    run.close();
    Outcome outcome;
    for (const auto& stream : streams) outcome.live.push_back(drain(stream));
    // Subscribed after the close, so everything this stream receives is replay.
    outcome.replay = drain(run.subscribe());
    outcome.history = orvik::core::read_file_bytes(orvik::project::stage_history_path(root() / project, "stg::draft"));
    return outcome;
  };
  const Outcome before = run_with("json", true);
  const Outcome after = run_with("events", false);
  // Built from the events and not from either run, so a mistake common to both runs would still
  // show.
  std::string expected_frames;
  std::string expected_history;
  for (const auto& event : events) {
    expected_frames += orvik::http::sse_frame(run_event_json(event));
    expected_history += orvik::core::dump_json_line(run_event_json(event)) + "\n";
  }
  EXPECT_EQ(before.history, expected_history);
  EXPECT_EQ(after.history, expected_history);
  for (const auto* outcome : {&before, &after}) {
    for (const auto& live : outcome->live) EXPECT_EQ(live, expected_frames);
    EXPECT_EQ(outcome->replay, expected_frames);
  }
}

}  // namespace
