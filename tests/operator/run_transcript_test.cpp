#include "operator/run_transcript.h"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "core/files.h"
#include "core/json_text.h"
#include "http/event_queue.h"
#include "operator/active_run.h"
#include "project/stage_history.h"
#include "support/coroutine_loop_for_tests.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvik::core::Json;
using orvik::http::EventQueue;
using orvik::operator_app::ActiveRun;
using orvik::operator_app::RunTranscript;

// Every byte a stream's writer would send, to the end marker.
std::string drain(const std::shared_ptr<EventQueue>& queue) {
  std::string sent;
  orvik::testing::run_on_loop([&]() -> boost::asio::awaitable<void> {
    EventQueue::Reader reader(queue, co_await boost::asio::this_coro::executor);
    std::string batch;
    for (bool more = true; more;) {
      more = co_await reader.next_batch(batch);
      sent += batch;
    }
  }());
  return sent;
}

std::vector<Json> token_events(std::size_t count, std::size_t text_size, char fill) {
  std::vector<Json> events;
  for (std::size_t i = 0; i < count; ++i) {
    // Non-ASCII and escapes too: the file holds them escaped, as the stream does.
    events.push_back(Json{{"type", "token"}, {"text", std::to_string(i) + " \u00e9\"\n" + std::string(text_size, fill)}});
  }
  events.push_back(Json{{"type", "turn_complete"}, {"stop_reason", "end_turn"}});
  return events;
}

std::string frames_of(const std::vector<Json>& events) {
  std::string frames;
  for (const auto& event : events) frames += orvik::http::sse_frame(event);
  return frames;
}

class RunTranscriptTest : public orvik::testing::TempDirTest {
 protected:
  fs::path project() const { return root() / "p"; }

  std::shared_ptr<ActiveRun> finished_run(const std::vector<Json>& events) {
    auto run = std::make_shared<ActiveRun>(project(), "stg::draft");
    for (const auto& event : events) run->broadcast(event);
    run->close();
    return run;
  }
};

// A late stream of a finished run gets the same frames in the same order,
// whether its transcript stayed in memory or is read back from the history
// file, which also holds the runs before and after it.
TEST_F(RunTranscriptTest, ALateStreamReplaysTheRunWhereverItsTranscriptIs) {
  struct Case {
    const char* name;
    std::size_t events;
    std::size_t text_size;
    bool kept_in_memory;
  };
  const Case cases[] = {
      {"small run", 20, 10, true},
      {"run kept in memory, replayed in several pieces", 2000, 100, true},
      {"run past the memory bound", 3000, 2000, false},
      {"run of many short events past the bound", 120000, 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(project());
    fs::create_directories(project());
    const auto before = token_events(3, 5, 'b');
    const auto events = token_events(c.events, c.text_size, 'x');
    const auto after = token_events(3, 5, 'a');

    finished_run(before);
    auto run = finished_run(events);
    finished_run(after);

    const std::string replayed = drain(run->subscribe());
    EXPECT_EQ(replayed.size(), frames_of(events).size());
    EXPECT_TRUE(replayed == frames_of(events)) << "the replay differs from the run's frames";
    // A second late stream gets it all again.
    EXPECT_TRUE(drain(run->subscribe()) == frames_of(events));
    // The history file holds all three runs, in order, either way.
    const auto history = orvik::project::read_stage_history(project(), "stg::draft");
    EXPECT_EQ(history.size(), before.size() + events.size() + after.size());
  }
}

// The history file gets each line and its break, nothing else, and a replay
// from memory gives each line back in its own frame, empty lines and lines of
// any bytes included, whether a line came as text or as a frame.
TEST_F(RunTranscriptTest, HistoryAndReplayKeepEveryLineAsItCame) {
  const std::string lines[] = {
      R"({"type": "token", "text": "a"})",
      "",
      "raw \xc3\xa9 \xff bytes",
      std::string(70 * 1024, 'w'),
      R"({"type": "turn_complete", "stop_reason": "end_turn"})",
  };
  for (const bool as_frames : {false, true}) {
    SCOPED_TRACE(as_frames ? "added as frames" : "added as lines");
    fs::remove_all(project());
    RunTranscript transcript;
    std::string history;
    std::string frames;
    for (const auto& line : lines) {
      if (as_frames) {
        transcript.add(orvik::http::sse_frame_of_line(line));
      } else {
        transcript.add(line);
      }
      history += line + "\n";
      frames += "data: " + line + "\n\n";
    }
    EXPECT_EQ(transcript.bytes(), history.size());
    auto queue = std::make_shared<EventQueue>();
    transcript.replay(queue, true);
    EXPECT_TRUE(drain(queue) == frames);
    transcript.append_to_history(project(), "stg::draft");
    EXPECT_TRUE(orvik::core::read_file_bytes(orvik::project::stage_history_path(project(), "stg::draft")) == history);
  }
}

// A stream that joins a run midway gets what was sent so far, then the rest
// as it comes, in order, to the end marker.
TEST_F(RunTranscriptTest, AStreamJoiningMidwayGetsEveryFrameOnce) {
  const auto events = token_events(5000, 20, 'm');
  ActiveRun run(project(), "stg::draft");
  const auto first = run.subscribe();
  std::shared_ptr<EventQueue> midway;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i == 3000) midway = run.subscribe();
    run.broadcast(events[i]);
  }
  run.close();
  EXPECT_TRUE(drain(first) == frames_of(events));
  EXPECT_TRUE(drain(midway) == frames_of(events));
}

TEST_F(RunTranscriptTest, OnlyATranscriptPastTheBoundLeavesMemory) {
  for (const std::size_t text_size : {std::size_t{100}, RunTranscript::MEMORY_BOUND}) {
    SCOPED_TRACE(text_size);
    fs::remove_all(project());
    RunTranscript transcript;
    transcript.add(std::string(text_size, 'x'));
    transcript.add("y");
    transcript.append_to_history(project(), "stg::draft");
    EXPECT_EQ(transcript.in_memory(), text_size < RunTranscript::MEMORY_BOUND);
  }
}

// A history file cut short after the run (by hand, by a sync) ends the
// replay instead of making frames up.
TEST_F(RunTranscriptTest, AReplayFromAHistoryFileCutShortEndsTheStream) {
  auto run = finished_run(token_events(3000, 2000, 'x'));
  const fs::path file = orvik::project::stage_history_path(project(), "stg::draft");
  fs::resize_file(file, fs::file_size(file) / 2);
  EXPECT_EQ(drain(run->subscribe()), "");
}

}  // namespace
