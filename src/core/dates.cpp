/*
 * Checks, writes and reads calendar dates and date-times. Both parsers move one position through
 * the text with small helpers that return false on a mismatch, and give nothing at the first one.
 * Calendar and clock ranges are checked last, once the fields are read. The formatters check no
 * ranges, so they rely on values that are already valid.
 */
#include "core/dates.h"

#include <cstdio>

namespace orvik::core {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads between `min` and `max` digits at `pos`.
bool read_number(std::string_view s, std::size_t& pos, int min, int max, int& value) {
  int count = 0;
  value = 0;
  while (pos < s.size() && is_digit(s[pos]) && count < max) {
    value = value * 10 + (s[pos] - '0');
    ++pos;
    ++count;
  }
  // A digit left over after `max` fails too, so "123" is not taken as month 12 with a stray 3.
  // `pos` may have moved even on failure, so callers give up instead of trying another form.
  return count >= min && (pos >= s.size() || !is_digit(s[pos]));
}

// Leaves `pos` alone on a mismatch, so it also serves to test for optional parts, such as the '.'
// before a fraction.
bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

void skip_blanks(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
}
}  // namespace

bool is_valid_date(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when divisible by 400: 2000 has a 29 February, 1900 has not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int limit = (month == 2 && leap) ? 29 : kDays[month - 1];
  return day <= limit;
}

std::string format_date(const Date& date) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", date.year, date.month, date.day);
  return buf;
}

std::string format_date_time(const DateTime& value, char separator) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%c%02d:%02d:%02d", format_date(value.date).c_str(), separator,
                value.hour, value.minute, value.second);
  std::string out = buf;
  if (value.microsecond != 0) {
    std::snprintf(buf, sizeof buf, ".%06d", value.microsecond);
    out += buf;
  }
  if (value.utc_offset_minutes) {
    const int offset = *value.utc_offset_minutes;
    // The sign is written once, from the whole offset: -330 gives "-05:30", and -30 keeps its
    // minus as "-00:30" although its hours are 0.
    const int magnitude = offset < 0 ? -offset : offset;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    out += buf;
  }
  return out;
}

std::optional<Date> parse_date(std::string_view text) {
  std::size_t pos = 0;
  Date d;
  // Ten characters are exactly the digits and dashes read below, so no check for trailing text is
  // needed.
  if (text.size() != 10) return std::nullopt;
  if (!read_number(text, pos, 4, 4, d.year) || !expect(text, pos, '-') ||
      !read_number(text, pos, 2, 2, d.month) || !expect(text, pos, '-') ||
      !read_number(text, pos, 2, 2, d.day)) {
    return std::nullopt;
  }
  if (!is_valid_date(d.year, d.month, d.day)) return std::nullopt;
  return d;
}

std::optional<DateTime> parse_date_time(std::string_view text) {
  std::size_t pos = 0;
  DateTime v;
  if (!read_number(text, pos, 4, 4, v.date.year) || !expect(text, pos, '-') ||
      !read_number(text, pos, 1, 2, v.date.month) || !expect(text, pos, '-') ||
      !read_number(text, pos, 1, 2, v.date.day)) {
    return std::nullopt;
  }
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == 't')) {
    ++pos;
  } else {
    const std::size_t before = pos;
    skip_blanks(text, pos);
    if (pos == before) return std::nullopt;
  }
  if (!read_number(text, pos, 1, 2, v.hour) || !expect(text, pos, ':') ||
      !read_number(text, pos, 2, 2, v.minute) || !expect(text, pos, ':') ||
      !read_number(text, pos, 2, 2, v.second)) {
    return std::nullopt;
  }
  if (expect(text, pos, '.')) {
    int digits = 0;
    int micro = 0;
    while (pos < text.size() && is_digit(text[pos])) {
      // Digits past the sixth are dropped, not rounded, but still consumed.
      if (digits < 6) micro = micro * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    // Scales a short fraction to microseconds: ".5" is read as 5 with one digit, then multiplied
    // by ten five times to 500000.
    for (int k = digits; k < 6; ++k) micro *= 10;
    v.microsecond = micro;
  }
  skip_blanks(text, pos);
  if (pos < text.size()) {
    if (text[pos] == 'Z') {
      ++pos;
      v.utc_offset_minutes = 0;
    } else if (text[pos] == '+' || text[pos] == '-') {
      const int sign = text[pos] == '-' ? -1 : 1;
      ++pos;
      int hours = 0;
      int minutes = 0;
      if (!read_number(text, pos, 1, 2, hours)) return std::nullopt;
      // Minutes are read only after a colon: "+5" gives 300 and "-05:30" gives -330, while "+0200"
      // has already failed because its hours run past two digits.
      if (expect(text, pos, ':') && !read_number(text, pos, 2, 2, minutes)) return std::nullopt;
      v.utc_offset_minutes = sign * (hours * 60 + minutes);
    } else {
      return std::nullopt;
    }
  }
  if (pos != text.size()) return std::nullopt;
  // Lower bounds of the time need no check, since read_number accepts no sign.
  if (!is_valid_date(v.date.year, v.date.month, v.date.day) || v.hour > 23 || v.minute > 59 ||
      v.second > 59) {
    return std::nullopt;
  }
  return v;
}

}  // namespace orvik::core
