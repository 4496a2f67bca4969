/*
 * Checks which code points count as white space or as word characters, and how trimming and
 * skipping apply the white space class to UTF-8 bytes. The table tests give code points, which
 * utf8() turns into bytes where a byte-level function must agree with the code point one. The
 * trimming tests start from bytes, broken ones included.
 */
#include "core/unicode_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/utf8.h"

namespace {

using namespace orvik::core;

std::string utf8(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

std::string hex(char32_t cp) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cp));
  return buffer;
}

// Each class's first and last member and its neighbours outside it.
TEST(WhiteSpace, IsWhatStrIsspaceAccepts) {
  struct Case {
    char32_t cp;
    bool expected;
  };
  const Case cases[] = {
      {0x08, false},   {0x09, true},    {0x0d, true},   {0x0e, false},   {0x1b, false},
      {0x1c, true},    {0x1f, true},    {0x20, true},   {0x21, false},   {0x84, false},
      {0x85, true},    {0x86, false},   {0x9f, false},  {0xa0, true},    {0xa1, false},
      {0x167f, false}, {0x1680, true},  {0x1681, false}, {0x1fff, false}, {0x2000, true},
      {0x200a, true},  {0x200b, false}, {0x2027, false}, {0x2028, true},  {0x2029, true},
      {0x202a, false}, {0x202e, false}, {0x202f, true},  {0x2030, false}, {0x205e, false},
      {0x205f, true},  {0x2060, false}, {0x2fff, false}, {0x3000, true},  {0x3001, false},
      {0xfeff, false}, {0x1d7ce, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.cp));
    EXPECT_EQ(is_white_space(c.cp), c.expected);
    const std::string bytes = utf8(c.cp);
    // The result is a length in bytes: 3 for U+3000, 1 for a tab, 0 for a character that is not
    // white space. The x and y around it show that the position is honoured and the neighbours are
    // not counted.
    EXPECT_EQ(white_space_length("x" + bytes + "y", 1), c.expected ? bytes.size() : 0);
  }
  // Every ASCII byte, answered without decoding, agrees with the class.
  for (char32_t cp = 0; cp < 0x80; ++cp) {
    SCOPED_TRACE(hex(cp));
    EXPECT_EQ(white_space_length(std::string(1, static_cast<char>(cp)), 0), is_white_space(cp) ? 1u : 0u);
  }
}

TEST(WordCharacter, IsALetterNumberOrUnderscoreOfAnyScript) {
  struct Case {
    char32_t cp;
    bool expected;
  };
  // Numbers are meant broadly: superscript two (0xb2), one half (0xbd) and a Roman numeral
  // (0x2160) count as well as digits. 0x3134a and 0x3134b show where a block of ideographs ends.
  const Case cases[] = {
      {'/', false},     {'0', true},      {'9', true},      {':', false},     {'@', false},
      {'A', true},      {'Z', true},      {'[', false},     {'_', true},      {'`', false},
      {'a', true},      {'z', true},      {'{', false},     {0xa0, false},    {0xa9, false},
      {0xaa, true},     {0xab, false},    {0xb2, true},     {0xb4, false},    {0xbd, true},
      {0xbf, false},    {0xc0, true},     {0xd7, false},    {0xf7, false},    {0x2160, true},
      {0x3000, false},  {0x3001, false},  {0x3005, true},   {0x4e00, true},   {0xff10, true},
      {0xff1a, false},  {0x1f600, false}, {0x30000, true},  {0x3134a, true},  {0x3134b, false},
      {0x10ffff, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.cp));
    EXPECT_EQ(is_word_character(c.cp), c.expected);
  }
}

TEST(Trimming, TakesWhiteSpaceOfAnyScriptAndKeepsBadBytes) {
  struct Case {
    std::string input;
    std::string trimmed;
    std::string trailing_trimmed;
  };
  // In the last case the front gives up U+2000 as three bytes and stops at the stray 0x80. From
  // the back, that stray byte stops the trim once the space is gone, so U+2000 stays.
  const Case cases[] = {
      {"", "", ""},
      {" \t\n", "", ""},
      {"\u3000\u00a0x y\u2029\x1f", "x y", "\u3000\u00a0x y"},
      {"\x1cx\x85", "x\x85", "\x1cx\x85"},  // a lone continuation byte is not U+0085
      {"x\u200b", "x\u200b", "x\u200b"},
      {" \xff ", "\xff", " \xff"},
      {"x \xe3\x80", "x \xe3\x80", "x \xe3\x80"},  // U+3000 cut short
      {"\xe2\x80\x80\x80 ", "\x80", "\xe2\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim_white_space(c.input), c.trimmed);
    EXPECT_EQ(trim_trailing_white_space(c.input), c.trailing_trimmed);
    EXPECT_EQ(has_visible_text(c.input), !c.trimmed.empty());
  }
}

TEST(Trimming, SkipsFromAnyPositionAndNotPastTheEnd) {
  const std::string text = "a\u2003 \u3000b";
  // The spaces take 3 + 1 + 3 bytes after the "a", so skipping from 1 ends at 8, the place of "b"
  // in the nine bytes.
  EXPECT_EQ(skip_white_space(text, 1), text.size() - 1);
  EXPECT_EQ(skip_white_space(text, 0), 0u);
  EXPECT_EQ(skip_white_space(text, text.size()), text.size());
  EXPECT_EQ(white_space_length(text, 2), 0u);  // inside U+2003
  EXPECT_EQ(white_space_length(text, 99), 0u);
}

}  // namespace
