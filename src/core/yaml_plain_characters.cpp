/*
 * Both checks judge the text alone and keep no state; the second walks it once, one code point at
 * a time, and stops at the first offender.
 */
#include "core/yaml_plain_characters.h"

#include "core/utf8.h"

namespace orvik::core {

bool is_null_word(std::string_view text) {
  return text == "~" || text == "null" || text == "Null" || text == "NULL";
}

bool has_unusual_characters(std::string_view text, LineEnds ends) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '\r') {
        // With carriage returns allowed, "a\r\n" passes, but "a\r" and "\r\r\n" are still
        // reported.
        if (ends == LineEnds::line_feed_only || i + 1 == text.size() || text[i + 1] != '\n') return true;
      } else if ((byte < 0x20 && byte != '\n') || byte == 0x7f) {
        return true;
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t length = decode_code_point(text, i, cp);
    if (length == 0 || cp <= 0x9f || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff) return true;
    i += length;
  }
  return false;
}

}  // namespace orvik::core
