#pragma once
// One named logger per module; every logger writes to standard error, which
// keeps standard output free for protocols that own it.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace orvik::core {

std::shared_ptr<spdlog::logger> get_logger(const std::string& module);

}  // namespace orvik::core
