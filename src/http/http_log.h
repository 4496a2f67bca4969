#pragma once
// The HTTP layer's logger ("http"), behind plain functions so that the
// coroutine units need not compile spdlog's formatting templates.
#include <string_view>

namespace orvik::http {

void log_error(std::string_view message);
void log_warning(std::string_view message);
void log_debug(std::string_view message);

}  // namespace orvik::http
