#pragma once
// One stage run or chat reply of a project, live or finished: every event
// broadcast so far (kept after the end so that a late stream replays it), the
// queues of the open streams, and, once closed, the transcript appended to the
// stage's history file. Used on the server's loop thread only, so replaying
// and registering a stream, broadcasting and closing are each one step.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/cli_protocol.h"
#include "core/json_text.h"
#include "http/event_queue.h"
#include "http/frame_log.h"
#include "operator/run_transcript.h"

namespace orvik::operator_app {

class ActiveRun {
 public:
  ActiveRun(std::optional<std::filesystem::path> project_dir, std::optional<std::string> stage_id);
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;

  // Records the event and queues it for every open stream without waiting;
  // its frame is built once, in a buffer the streams share.
  void broadcast(const core::Json& event);
  void broadcast(const agent::StreamEvent& event);
  // Ends every open stream and appends the transcript to the stage's history
  // file. A stage id that is not a safe file name writes nothing (it may come
  // from a hand-edited phase) and logs a warning.
  void close();

  // A stream of the whole transcript so far followed by the live events; it
  // ends at once when the run is done.
  std::shared_ptr<http::EventQueue> subscribe();
  // Forgets a stream whose client went away; the run goes on.
  void unsubscribe(const std::shared_ptr<http::EventQueue>& queue);

  bool done() const { return done_; }

 private:
  // Records and queues the frame built in frame_.
  void broadcast_frame();

  RunTranscript transcript_;
  http::FrameLog frames_;
  std::string frame_;  // the frame being built, its room kept for the next
  std::vector<std::shared_ptr<http::EventQueue>> subscribers_;
  bool done_ = false;
  std::optional<std::filesystem::path> project_dir_;
  std::optional<std::string> stage_id_;
};

}  // namespace orvik::operator_app
