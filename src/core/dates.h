#pragma once
// Calendar dates and date-times as YAML front matter and JSON carry them.
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::core {

struct Date {
  int year = 1970;
  int month = 1;
  int day = 1;
  auto operator<=>(const Date&) const = default;
};

struct DateTime {
  Date date;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  std::optional<int> utc_offset_minutes;  // absent: a local time without zone
  auto operator<=>(const DateTime&) const = default;
};

bool is_valid_date(int year, int month, int day);

// "2024-01-02"
std::string format_date(const Date& date);
// ISO form: "2024-01-02T10:20:30", "2024-01-02T10:20:30.500000+00:00".
std::string format_date_time(const DateTime& value, char separator = 'T');

// Strict "YYYY-MM-DD".
std::optional<Date> parse_date(std::string_view text);
// YAML timestamp forms: "2024-1-2 10:20:30", "2024-01-02T10:20:30.5Z",
// "2024-01-02t10:20:30 +02:00". A date alone is not accepted here.
std::optional<DateTime> parse_date_time(std::string_view text);

}  // namespace orvik::core
