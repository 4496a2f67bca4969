// The finder must give exactly what lowering both texts and searching the
// lowered one gives, wherever its anchor falls among the bytes it checks
// sixteen at a time, and must say when a text needs that lowering instead.
#include "core/case_insensitive_find.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "core/case_folding.h"
#include "core/utf8.h"

namespace {

using orvik::core::CaseInsensitiveFinder;
using orvik::core::FoundSpan;

const std::string KELVIN = "\xe2\x84\xaa";  // lowers to "k"
const std::string DOTTED_I = "\xc4\xb0";    // "İ", lowers to "i"

// The bytes of the first `count` code points of `text`.
std::size_t bytes_of(std::string_view text, std::size_t count) {
  return orvik::core::take_code_points(text, count).size();
}

// Lowering both and searching: the answer the finder must give.
std::optional<FoundSpan> lowered_search(std::string_view text, std::string_view query,
                                        std::size_t from) {
  std::string lowered_text;
  std::string lowered_query;
  orvik::core::append_lower_case(lowered_text, text.substr(from));
  orvik::core::append_lower_case(lowered_query, query);
  const std::size_t at = lowered_text.find(lowered_query);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t before =
      orvik::core::count_code_points(std::string_view(lowered_text).substr(0, at));
  const std::size_t start = from + bytes_of(text.substr(from), before);
  const std::size_t length = orvik::core::count_code_points(lowered_query);
  return FoundSpan{start, start + bytes_of(text.substr(start), length)};
}

std::string shown(const std::optional<FoundSpan>& span) {
  return span ? std::to_string(span->start) + ".." + std::to_string(span->end) : "none";
}

// Every match from the start of the text on, each search starting past the
// last match's start, by the finder and by lowering.
void expect_same_matches(std::string_view text, std::string_view query) {
  const auto finder = CaseInsensitiveFinder::for_query(query);
  ASSERT_TRUE(finder);
  ASSERT_FALSE(finder->needs_lowering(text));
  std::size_t from = 0;
  while (true) {
    const auto expected = lowered_search(text, query, from);
    ASSERT_EQ(shown(finder->find(text, from)), shown(expected)) << "from " << from;
    if (!expected) return;
    from = expected->start + bytes_of(text.substr(expected->start), 1);
  }
}

TEST(CaseInsensitiveFind, FindsWhatLoweringFindsAtTheEdgesAndAroundLettersBeyondAscii) {
  struct Case {
    const char* name;
    std::string text;
    std::string query;
  };
  const Case cases[] = {
      {"a phrase beyond ASCII", "Siehe ÜBERGABEPROTOKOLL FÜR die zweite Lieferung.",
       "Übergabeprotokoll für"},
      {"at the very start", "Ärger everywhere", "ärger"},
      {"at the very end, no line feed", "so much ÄRGER", "ärger"},
      {"the whole text", "FOX", "fox"},
      {"a false start before the match", "ärgern Aerger ärger", "ÄRGER"},
      {"three- and four-byte letters around the anchor", "x €uro😀 y €URO😀", "€uro😀"},
      {"case of punctuation is kept", "a@b A`B a@B", "A@b"},
      {"longer than the text", "fox", "foxes"},
      {"across a line feed", "red\nfox", "red fox"},
      {"letters only", "xäöü ÄÖÜ äöü", "ÄÖÜ"},
      {"a letter with a third form, the Ångström sign", "Å å \u212B ∑ å", "å"},
      {"Greek", "ΣΟΦΙΑ σοφια", "σοφια"},
      {"Cyrillic across sixteen bytes", "Это ПЕРЕВОД, а это перевод.", "Перевод"},
      {"many matches, some in each sixteen bytes",
       std::string(40, 'a') + "Ab" + std::string(30, 'b') + "aB", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_matches(c.text, c.query);
  }
}

TEST(CaseInsensitiveFind, TextHoldingALetterThatLowersIntoTheAnchorNeedsLowering) {
  const auto kelvin = CaseInsensitiveFinder::for_query("300 K");
  ASSERT_TRUE(kelvin);
  EXPECT_TRUE(kelvin->needs_lowering("at 300 " + KELVIN));
  // "İ" lowers to a letter the anchor does not hold.
  EXPECT_FALSE(kelvin->needs_lowering("at 300 K in " + DOTTED_I + "stanbul"));
  const auto istanbul = CaseInsensitiveFinder::for_query(DOTTED_I + "STANBUL");
  ASSERT_TRUE(istanbul);
  EXPECT_TRUE(istanbul->needs_lowering("in " + DOTTED_I + "stanbul"));
  EXPECT_FALSE(istanbul->needs_lowering("in Istanbul"));
  expect_same_matches("in Istanbul", DOTTED_I + "STANBUL");
}

TEST(CaseInsensitiveFind, AQueryNotUtf8IsLeftToLoweringAndTextNotUtf8IsSearchedSafely) {
  EXPECT_FALSE(CaseInsensitiveFinder::for_query("needle \xff"));
  // Whatever is found in bytes that are not UTF-8, they are read within bounds.
  for (const std::string query : {"ü x", "üx", "xü"}) {
    const auto finder = CaseInsensitiveFinder::for_query(query);
    ASSERT_TRUE(finder);
    for (const std::string text :
         {"\x80 x", "\xbc x", "\xc3 x", "\xf0\x9f\x98 x", " x\xc3", "\xc3", "x\xc3\xbc\xbc"})
      finder->find(text, 0);
  }
}

// Random texts over letters that lower in many ways, each searched for
// pieces of itself with their case changed.
TEST(CaseInsensitiveFind, AgreesWithLoweringOnRandomTexts) {
  const std::vector<std::string> pieces = {"a",  "A", "b", "B", "k", "K",   "ä", "Ä",
                                           "ß",  "ẞ", "é", "É", "σ", "Σ",   "ς", " ",
                                           "\n", "€", "😀", "x", "X", KELVIN};
  std::mt19937 random(7);
  const auto pick = [&](std::size_t below) {
    return std::uniform_int_distribution<std::size_t>(0, below - 1)(random);
  };
  int compared = 0;
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::string> text_pieces;
    for (std::size_t i = pick(60); i > 0; --i) text_pieces.push_back(pieces[pick(pieces.size())]);
    std::string text;
    for (const auto& piece : text_pieces) text += piece;
    // A piece of the text, or of another random text, with its case swapped here and there.
    std::string query;
    const std::size_t begin = text_pieces.empty() ? 0 : pick(text_pieces.size());
    for (std::size_t i = begin, length = 1 + pick(6); i < text_pieces.size() && length > 0;
         ++i, --length) {
      const std::string& piece = pick(4) == 0 ? pieces[pick(pieces.size())] : text_pieces[i];
      query +=
          piece.size() == 1 && std::isalpha(static_cast<unsigned char>(piece[0])) && pick(2) == 0
              ? std::string(1, static_cast<char>(piece[0] ^ 0x20))
              : piece;
    }
    if (query.find('\n') != std::string::npos) continue;
    const auto finder = CaseInsensitiveFinder::for_query(query);
    if (!finder || finder->needs_lowering(text)) continue;
    SCOPED_TRACE("text \"" + text + "\", query \"" + query + "\"");
    expect_same_matches(text, query);
    ++compared;
  }
  EXPECT_GT(compared, 500);
}

}  // namespace
