/*
 * Finds or creates the logger for a name, with one stderr sink shared by them all.
 */
#include "core/logging.h"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <mutex>

namespace orvik::core {

std::shared_ptr<spdlog::logger> get_logger(const std::string& module) {
  static std::mutex mutex;
  // Held from lookup to registration, since register_logger throws for a name already registered.
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(module)) return existing;
  static auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>(module, sink);
  logger->set_level(spdlog::get_level());
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace orvik::core
