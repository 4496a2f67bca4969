/*
 * Builds each event as one server-sent-events frame in frame_, which broadcast_frame then passes
 * to the transcript and to the queues of the open streams. The transcript serves twice: subscribe
 * replays it to a late stream, and close appends it to the stage history. Closing ends the streams
 * before it touches the disk, so a failed write is logged and changes nothing for them.
 */
#include "operator/active_run.h"

#include <algorithm>

#include "core/json_parse.h"
#include "core/logging.h"
#include "core/quoting.h"
#include "http/event_queue.h"
#include "operator/run_event_text.h"
#include "project/stage_history.h"

namespace fs = std::filesystem;

namespace orvik::operator_app {

namespace {

// A frame's line lies between "data: " and "\n\n".
constexpr std::size_t FRAME_HEAD = 6;
// The 6 bytes of "data: " and the two closing newlines.
constexpr std::size_t FRAME_OVERHEAD = 8;
constexpr std::size_t MAX_KEPT_FRAME_ROOM = 1024 * 1024;

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = core::get_logger("operator");
  return instance;
}

}  // namespace

ActiveRun::ActiveRun(std::optional<fs::path> project_dir, std::optional<std::string> stage_id)
    : project_dir_(std::move(project_dir)), stage_id_(std::move(stage_id)) {}

void ActiveRun::broadcast(const core::Json& event) {
  frame_.assign("data: ");
  frame_ += core::dump_json_line(event);
  frame_ += "\n\n";
  broadcast_frame();
}

void ActiveRun::broadcast(const agent::StreamEvent& event) {
  frame_.assign("data: ");
  append_run_event_line(frame_, event);
  frame_ += "\n\n";
  broadcast_frame();
}

void ActiveRun::broadcast_frame() {
  // The second argument is a length, not an end: for "data: {}\n\n", 10 bytes, this is substr(6,
  // 2), the bare "{}".
  transcript_.add(std::string_view(frame_).substr(FRAME_HEAD, frame_.size() - FRAME_OVERHEAD));
  if (!subscribers_.empty()) {
    const http::SharedBytes shared = frames_.append(frame_);
    for (const auto& queue : subscribers_) queue->push(shared);
  }
  // One huge event (a long tool result) should not keep its room for the whole run.
  if (frame_.capacity() > MAX_KEPT_FRAME_ROOM) std::string().swap(frame_);
}

void ActiveRun::close() {
  // From here on subscribe() registers no queue, so none is left waiting for an end.
  done_ = true;
  for (const auto& queue : subscribers_) queue->finish();
  subscribers_.clear();
  frames_.release();
  if (!project_dir_ || !stage_id_ || transcript_.empty()) return;
  if (!project::is_valid_stage_id(*stage_id_)) {
    logger()->warn("Not writing stage history for {}: {} is not a usable stage id", project_dir_->string(),
                   core::quote_value(*stage_id_));
    return;
  }
  // Nobody is left to tell: the streams have ended.
  try {
    transcript_.append_to_history(*project_dir_, *stage_id_);
  } catch (const std::exception& failure) {
    logger()->warn("Could not append stage history in {}: {}", project_dir_->string(), failure.what());
  }
}

std::shared_ptr<http::EventQueue> ActiveRun::subscribe() {
  auto queue = std::make_shared<http::EventQueue>();
  transcript_.replay(queue, done_);
  if (!done_) subscribers_.push_back(queue);
  return queue;
}

void ActiveRun::unsubscribe(const std::shared_ptr<http::EventQueue>& queue) {
  // Compares pointers; after close() the list is empty and this removes nothing.
  std::erase(subscribers_, queue);
}

}  // namespace orvik::operator_app
