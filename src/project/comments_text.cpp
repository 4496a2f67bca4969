/*
 * Cuts comment text into lines and joins it again, and evens out what editors leave in it. The
 * splitting and trimming functions return views into the caller's text, so that text must outlive
 * them; join_lines, normalize_text and prefixed build strings of their own. No state is kept
 * between calls.
 */
#include "project/comments_text.h"

#include <algorithm>

#include "core/unicode_text.h"

namespace orvik::project::comments_detail {

// Gives one part more than there are separators: "a\n" yields "a" and "", and empty text yields
// one empty part. Joining the parts with the separator therefore restores the exact text.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  parts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::string_view> split_line_breaks(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // Steps over the line feed of a "\r\n" pair, so "a\r\nb" gives two lines and no empty one
    // between.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string join_lines(Lines lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

bool all_blank(Lines lines) {
  return std::none_of(lines.begin(), lines.end(), core::has_visible_text);
}

// A line holding just spaces is not empty here and stops the trimming, though all_blank counts it
// as blank.
Lines strip_empty_lines(Lines lines) {
  while (!lines.empty() && lines.front().empty()) lines = lines.subspan(1);
  while (!lines.empty() && lines.back().empty()) lines = lines.first(lines.size() - 1);
  return lines;
}

std::string normalize_text(std::string text) {
  // Windows editors may start the file with a byte-order mark; it would hide
  // the first thread's task line.
  if (text.starts_with("\xef\xbb\xbf")) text.erase(0, 3);
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string_view skip_byte_order_marks(std::string_view text) {
  while (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
  return text;
}

bool is_separator_line(std::string_view line) {
  // "---  " separates, but "----" does not: its fourth dash is visible text.
  return line.starts_with("---") && !core::has_visible_text(line.substr(3));
}

std::size_t leading(std::string_view line, char ch) {
  const std::size_t n = line.find_first_not_of(ch);
  // npos means the whole line consists of `ch` (or is empty), so its full length is the count.
  return n == std::string_view::npos ? line.size() : n;
}

std::string prefixed(char first, std::string_view line) {
  std::string out(1, first);
  out += line;
  return out;
}

}  // namespace orvik::project::comments_detail
