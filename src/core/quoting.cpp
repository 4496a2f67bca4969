/*
 * Builds a quoted literal in one pass over the text's code points, after choosing the quote mark,
 * since that decides which quotes inside need a backslash.
 */
#include "core/quoting.h"

#include <cstdio>

#include "core/utf8.h"

namespace orvik::core {

namespace {
void append_hex_escape(std::string& out, char32_t cp) {
  char buf[12];
  if (cp <= 0xff) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
  } else if (cp <= 0xffff) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
  }
  out += buf;
}

bool is_unprintable(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0xa0) || cp == 0xad || cp == 0x2028 ||
         cp == 0x2029 || (cp >= 0x200b && cp <= 0x200f) || cp == 0xfeff;
}
}  // namespace

std::string quote_value(std::string_view value) {
  const bool has_single = value.find('\'') != std::string_view::npos;
  const bool has_double = value.find('"') != std::string_view::npos;
  // When both kinds occur, the single quote stays the delimiter and is escaped inside, while
  // double quotes pass unchanged.
  const char quote = (has_single && !has_double) ? '"' : '\'';

  std::string out;
  out.reserve(value.size() + 2);
  out += quote;
  for_each_code_point(value, [&](char32_t cp, std::string_view bytes, bool valid) {
    if (!valid) {
      // An invalid byte is shown by its own value, such as \xff.
      append_hex_escape(out, static_cast<unsigned char>(bytes[0]));
      return;
    }
    switch (cp) {
      case '\\': out += "\\\\"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      default: break;
    }
    if (cp == static_cast<char32_t>(quote)) {
      out += '\\';
      out += quote;
    } else if (is_unprintable(cp)) {
      append_hex_escape(out, cp);
    } else {
      out += bytes;
    }
  });
  out += quote;
  return out;
}

}  // namespace orvik::core
