/*
 * Passes each message to one shared logger as the argument of a fixed "{}" format, so braces
 * inside a message print unchanged.
 */
#include "http/http_log.h"

#include "core/logging.h"

namespace orvik::http {

namespace {
spdlog::logger& logger() {
  static const auto instance = core::get_logger("http");
  return *instance;
}
}  // namespace

void log_error(std::string_view message) { logger().error("{}", message); }
void log_warning(std::string_view message) { logger().warn("{}", message); }
void log_debug(std::string_view message) { logger().debug("{}", message); }

}  // namespace orvik::http
