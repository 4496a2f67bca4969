#pragma once
// Wall-clock readings in the forms the vault stores.
#include <chrono>
#include <string>

#include "core/dates.h"

namespace orvik::core {

using SystemTime = std::chrono::system_clock::time_point;

SystemTime now();

// The workstation's local date and date-time (no zone).
Date local_date(SystemTime at = now());
DateTime local_date_time(SystemTime at = now());

// UTC date-time with a zero offset, to the microsecond.
DateTime utc_date_time(SystemTime at = now());

// strftime-style formatting in UTC, e.g. "%Y-%m-%dT%H:%M:%SZ".
std::string format_utc(SystemTime at, const char* pattern);

}  // namespace orvik::core
