/*
 * Adds a ring-buffer sink to the logger of one module and removes it on destruction, so a test can
 * read back the warnings written in between.
 */
#pragma once
// Records the warnings one module's logger writes while it is alive.
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/logging.h"

namespace orvik::testing {

class LogCapture {
 public:
  explicit LogCapture(std::string module) : module_(std::move(module)) { attach(); }
  ~LogCapture() { detach(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& message : sink_->last_raw()) {
      if (message.level == spdlog::level::warn) {
        // The payload is the bare message, without the time or level a log pattern adds.
        out.emplace_back(message.payload.begin(), message.payload.end());
      }
    }
    return out;
  }

  // Swapping in a fresh sink drops everything recorded so far.
  void clear() {
    detach();
    attach();
  }

 private:
  void attach() {
    // The 64 places are shared by messages of all levels that reach the sink; when full, the
    // oldest go first.
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    core::get_logger(module_)->sinks().push_back(sink_);
  }
  void detach() {
    auto& sinks = core::get_logger(module_)->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }

  std::string module_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace orvik::testing
