#pragma once
// White space and word characters of every script, as Python's str.isspace()
// and its regular expressions' \w see them, so that a hand edit with a
// no-break or ideographic space trims, splits and matches like any other.
// Positions are byte offsets into UTF-8 text; a byte that does not begin a
// valid UTF-8 sequence is neither white space nor part of a word.
#include <cstddef>
#include <string_view>

namespace orvik::core {

// ASCII's six plus the information separators U+001C..U+001F, U+0085, the
// no-break spaces, the typographic spaces and the line and paragraph
// separators. The zero-width space U+200B and U+FEFF are not white space.
bool is_white_space(char32_t cp);

// Letters and numbers of any script, and the underscore: the characters that
// make a token part of a longer word.
bool is_word_character(char32_t cp);

// The same for a character beyond ASCII at `pos` (white_space_length below).
std::size_t white_space_length_beyond_ascii(std::string_view text, std::size_t pos);

// Length in bytes of the white-space character that begins at byte `pos`; 0
// when none begins there (also at or past the end). Readers call it for
// nearly every byte of a file, so ASCII is answered here.
inline std::size_t white_space_length(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return (byte >= 0x09 && byte <= 0x0d) || (byte >= 0x1c && byte <= 0x20) ? 1 : 0;
  return white_space_length_beyond_ascii(text, pos);
}

// The first byte at or after `pos` that does not begin white space.
std::size_t skip_white_space(std::string_view text, std::size_t pos);

std::string_view trim_white_space(std::string_view text);
std::string_view trim_trailing_white_space(std::string_view text);

// Whether the text holds a control character: C0 (tab and line feed
// included), DEL, or a C1 control written in UTF-8. For values that end up
// as one argument or one line of something else.
bool has_control_character(std::string_view text);

// Whether anything but white space is left; a bad byte counts as visible.
bool has_visible_text(std::string_view text);

}  // namespace orvik::core
