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

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = core::get_logger("operator");
  return instance;
}

}  // namespace

ActiveRun::ActiveRun(std::optional<fs::path> project_dir, std::optional<std::string> stage_id)
    : project_dir_(std::move(project_dir)), stage_id_(std::move(stage_id)) {}

void ActiveRun::broadcast(const core::Json& event) {
  broadcast_frame(http::sse_frame_of_line(core::dump_json_line(event)));
}

void ActiveRun::broadcast(const agent::StreamEvent& event) {
  std::string frame;
  // A token's frame, nearly every frame of a run, fits at once unless its
  // text needs escapes.
  if (const auto* token = std::get_if<agent::TokenDelta>(&event)) frame.reserve(token->text.size() + 48);
  frame = "data: ";
  append_run_event_line(frame, event);
  frame += "\n\n";
  broadcast_frame(http::make_frame(std::move(frame)));
}

void ActiveRun::broadcast_frame(const http::Frame& frame) {
  transcript_.add(frame);
  for (const auto& queue : subscribers_) queue->push(frame);
}

void ActiveRun::close() {
  done_ = true;
  for (const auto& queue : subscribers_) queue->finish();
  subscribers_.clear();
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
  std::erase(subscribers_, queue);
}

}  // namespace orvik::operator_app
