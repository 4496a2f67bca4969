/*
 * Turns clock readings into calendar fields or text by splitting each into whole seconds, which
 * the C library breaks down as local time or UTC, and microseconds, which std::tm cannot hold.
 */
#include "core/clock.h"

#include <ctime>

namespace orvik::core {

namespace {
std::time_t to_time_t(SystemTime at) { return std::chrono::system_clock::to_time_t(at); }

int microseconds_of(SystemTime at) {
  const auto since = at.time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count() % 1000000;
  return static_cast<int>(micros < 0 ? micros + 1000000 : micros);
}

// std::tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. The offset
// stays absent here; utc_date_time sets it afterwards.
DateTime from_tm(const std::tm& tm, int micro) {
  return DateTime{Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, micro, std::nullopt};
}
}  // namespace

SystemTime now() { return std::chrono::system_clock::now(); }

Date local_date(SystemTime at) { return local_date_time(at).date; }

DateTime local_date_time(SystemTime at) {
  const std::time_t t = to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  return from_tm(tm, microseconds_of(at));
}

DateTime utc_date_time(SystemTime at) {
  const std::time_t t = to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  DateTime value = from_tm(tm, microseconds_of(at));
  value.utc_offset_minutes = 0;
  return value;
}

std::string format_utc(SystemTime at, const char* pattern) {
  const std::time_t t = to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[128];
  // strftime gives 0 when the result and its terminator do not fit the buffer, so the caller then
  // gets an empty string.
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace orvik::core
