/*
 * Builds a finder from a query once and then searches many texts with it. for_query splits the
 * lowered query into an anchor, either an ASCII run or a single letter, and the code points before
 * and after it. find looks for the anchor in the raw bytes, sixteen places at a time under SSE2
 * and one at a time for the rest, and around_anchor confirms each hit by decoding its neighbours.
 * A caller asks needs_lowering about a text first, because find does not see letters beyond ASCII
 * that lower into an ASCII anchor.
 */
#include "core/case_insensitive_find.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/case_folding.h"
#include "core/utf8.h"

namespace orvik::core {

namespace {

// Every code point beyond ASCII that lowering changes, with its lower case,
// by lower case: asked of the same tables that lower the text, once.
struct Lowering {
  char32_t lower;
  char32_t original;
};

// The first call runs to_lower over all code points beyond ASCII, surrogates left out; later calls
// share the result. Sorting by lower case is what allows the binary search in forms_lowering_to,
// so the order must be kept.
const std::vector<Lowering>& lowerings_beyond_ascii() {
  static const std::vector<Lowering> found = [] {
    std::vector<Lowering> lowerings;
    for (char32_t cp = 0x80; cp <= 0x10ffff; ++cp) {
      if (cp >= 0xd800 && cp <= 0xdfff) continue;
      const char32_t lower = to_lower(cp);
      if (lower != cp) lowerings.push_back({lower, cp});
    }
    std::stable_sort(lowerings.begin(), lowerings.end(),
                     [](const Lowering& a, const Lowering& b) { return a.lower < b.lower; });
    return lowerings;
  }();
  return found;
}

// The UTF-8 forms of every code point that lowers to `lower`.
std::vector<std::string> forms_lowering_to(char32_t lower) {
  std::vector<std::string> forms;
  // The table lists only code points that change, so a letter that is its own lower case is added
  // here. For "ä" the forms are C3 A4 from this line and C3 84, "Ä", from the table.
  if (to_lower(lower) == lower) append_utf8(forms.emplace_back(), lower);
  const auto& lowerings = lowerings_beyond_ascii();
  auto at = std::lower_bound(lowerings.begin(), lowerings.end(), lower,
                             [](const Lowering& l, char32_t wanted) { return l.lower < wanted; });
  for (; at != lowerings.end() && at->lower == lower; ++at)
    append_utf8(forms.emplace_back(), at->original);
  return forms;
}

// A letter of the query beyond ASCII is looked for by the first two bytes
// of each of its forms; past this many forms the text is lowered instead.
constexpr std::size_t MOST_FORMS = 4;

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xc0) == 0x80;
}

// Needs valid UTF-8: a decoded length of 0 would leave `i` in place and the loop without an end.
// for_query checks the query before it gets here.
std::vector<char32_t> code_points_of(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    i += decode_code_point(text, i, cp);
    points.push_back(cp);
  }
  return points;
}

}  // namespace

std::optional<CaseInsensitiveFinder> CaseInsensitiveFinder::for_query(std::string_view query) {
  if (query.empty() || !is_valid_utf8(query)) return std::nullopt;
  std::string lowered;
  append_lower_case(lowered, query);
  std::size_t best = 0;
  std::size_t best_length = 0;
  // Finds the longest run of ASCII bytes, the first one on a tie. For "Ärger im", lowered to
  // "ärger im", the two bytes of "ä" give empty runs and "rger im" wins with best 2 and length 7,
  // leaving "ä" for before_.
  for (std::size_t i = 0; i < lowered.size();) {
    std::size_t end = i;
    while (end < lowered.size() && static_cast<unsigned char>(lowered[end]) < 0x80) ++end;
    if (end - i > best_length) {
      best = i;
      best_length = end - i;
    }
    i = end + 1;
  }

  CaseInsensitiveFinder finder;
  if (best_length == 0) {
    // No ASCII: the letter with the fewest forms is the anchor.
    const auto points = code_points_of(lowered);
    // points.size() stands for "none chosen yet". Fewer forms mean fewer comparisons for each
    // place in the text; on a tie the earlier letter stays.
    std::size_t chosen = points.size();
    for (std::size_t i = 0; i < points.size(); ++i) {
      auto forms = forms_lowering_to(points[i]);
      if (forms.empty() || forms.size() > MOST_FORMS) continue;
      if (chosen == points.size() || forms.size() < finder.letter_forms_.size()) {
        chosen = i;
        finder.letter_forms_ = std::move(forms);
      }
    }
    if (chosen == points.size()) return std::nullopt;
    finder.letter_ = points[chosen];
    finder.before_.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(chosen));
    finder.after_.assign(points.begin() + static_cast<std::ptrdiff_t>(chosen) + 1, points.end());
    return finder;
  }
  finder.anchor_ = lowered.substr(best, best_length);
  // Setting 0x20 turns an upper-case ASCII letter into its lower case: K, 0x4B, becomes k, 0x6B.
  // Other characters get 0, since "[" (0x5B) would otherwise match "{" (0x7B).
  for (const char c : finder.anchor_)
    finder.anchor_case_bits_ += static_cast<char>(c >= 'a' && c <= 'z' ? 0x20 : 0);
  finder.before_ = code_points_of(std::string_view(lowered).substr(0, best));
  finder.after_ = code_points_of(std::string_view(lowered).substr(best + best_length));
  // Only the anchor is compared as raw bytes, so only its letters matter here; before_ and after_
  // are compared through to_lower. An anchor with a "k" gets the Kelvin sign's three bytes, for
  // example.
  for (const auto& lowering : lowerings_beyond_ascii()) {
    if (lowering.lower >= 0x80 ||
        finder.anchor_.find(static_cast<char>(lowering.lower)) == std::string::npos)
      continue;
    append_utf8(finder.lowering_into_anchor_.emplace_back(), lowering.original);
  }
  return finder;
}

// Jumps with memchr to each byte that could begin a listed form and compares the rest only if
// enough bytes remain. With nothing listed, the text is not read at all.
bool CaseInsensitiveFinder::needs_lowering(std::string_view text) const {
  for (const auto& encoded : lowering_into_anchor_) {
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at != end) {
      const auto* lead =
          static_cast<const char*>(std::memchr(at, encoded[0], static_cast<std::size_t>(end - at)));
      if (lead == nullptr) break;
      if (static_cast<std::size_t>(end - lead) >= encoded.size() &&
          std::memcmp(lead, encoded.data(), encoded.size()) == 0)
        return true;
      at = lead + 1;
    }
  }
  return false;
}

// The anchor at `at`, ASCII case ignored: a byte of the text matches when it
// is the anchor's byte, or its upper case under a letter.
bool CaseInsensitiveFinder::anchor_at(const char* at) const {
  // Reads anchor_.size() bytes from `at`, so the caller must make sure that many are left.
  for (std::size_t i = 0; i < anchor_.size(); ++i) {
    if ((at[i] | anchor_case_bits_[i]) != anchor_[i]) return false;
  }
  return true;
}

// The match around its anchor: the code points before and after
// it lowered and compared with the query's.
std::optional<FoundSpan> CaseInsensitiveFinder::around_anchor(std::string_view text,
                                                              std::size_t from,
                                                              FoundSpan anchor) const {
  std::size_t start = anchor.start;
  for (auto wanted = before_.rbegin(); wanted != before_.rend(); ++wanted) {
    // Keeps the match from reaching back before `from`, for instance into a match already
    // reported.
    if (start <= from) return std::nullopt;
    // Steps back over continuation bytes to the lead byte, at most four bytes in all, the longest
    // UTF-8 sequence. The decoded length must then end exactly at `start`, which rejects stray or
    // cut-off sequences.
    std::size_t lead = start - 1;
    while (lead > from && start - lead < 4 && is_continuation(text[lead])) --lead;
    char32_t cp = 0;
    if (decode_code_point(text, lead, cp) != start - lead || to_lower(cp) != *wanted)
      return std::nullopt;
    start = lead;
  }
  // Forward, the decoder gives each length, and 0 at an invalid byte or the end of the text means
  // no match. The span is measured in the text and can differ in bytes from the query: U+1E9E
  // takes three bytes, its lower case U+00DF two.
  std::size_t end = anchor.end;
  for (const char32_t wanted : after_) {
    char32_t cp = 0;
    const std::size_t length = end < text.size() ? decode_code_point(text, end, cp) : 0;
    if (length == 0 || to_lower(cp) != wanted) return std::nullopt;
    end += length;
  }
  return FoundSpan{start, end};
}

std::optional<FoundSpan> CaseInsensitiveFinder::find(std::string_view text,
                                                     std::size_t from) const {
  if (anchor_.empty()) return find_by_letter(text, from);
  const std::size_t length = anchor_.size();
  // Without this test the subtraction below would wrap around for a text shorter than the anchor.
  if (text.size() < length) return std::nullopt;
  const std::size_t last = text.size() - length;  // the last place an anchor can begin
  const char* const data = text.data();
  std::size_t at = from;
#if defined(__SSE2__)
  // Sixteen places at a time: those where the anchor's first and last bytes
  // both match, then the whole anchor there.
  const __m128i first = _mm_set1_epi8(anchor_.front());
  const __m128i first_bits = _mm_set1_epi8(anchor_case_bits_.front());
  const __m128i final = _mm_set1_epi8(anchor_.back());
  const __m128i final_bits = _mm_set1_epi8(anchor_case_bits_.back());
  // All sixteen places must be possible starts, which also keeps the load of the tails inside the
  // text. With 40 bytes and an anchor of 5, `last` is 35: blocks begin at 0 and 16, the second
  // reads tails 20 to 35, and places 32 to 35 are left to the loop below.
  for (; at + 16 <= last + 1; at += 16) {
    const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + length - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(heads, first_bits), first),
                                        _mm_cmpeq_epi8(_mm_or_si128(tails, final_bits), final))));
    // Bit i stands for place at + i. Taking the lowest bit first and then clearing it tries the
    // places in text order, so the earliest match is returned.
    while (mask != 0) {
      const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      if (!anchor_at(data + candidate)) continue;
      if (auto span = around_anchor(text, from, {candidate, candidate + length})) return span;
    }
  }
#endif
  // Goes on where the blocks stopped, or covers the whole range without SSE2.
  for (; at <= last; ++at) {
    if (!anchor_at(data + at)) continue;
    if (auto span = around_anchor(text, from, {at, at + length})) return span;
  }
  return std::nullopt;
}

// The anchor letter where one of its forms begins: looked for by the forms'
// first two bytes, then decoded and lowered.
std::optional<FoundSpan> CaseInsensitiveFinder::find_by_letter(std::string_view text,
                                                               std::size_t from) const {
  const char* const data = text.data();
  // Two bytes do not settle a letter of three or four: U+1E00 to U+1E3F all begin with E1 B8. The
  // full decoding here decides.
  const auto at_letter = [&](std::size_t at) -> std::optional<FoundSpan> {
    char32_t cp = 0;
    const std::size_t length = decode_code_point(text, at, cp);
    if (length == 0 || to_lower(cp) != letter_) return std::nullopt;
    return around_anchor(text, from, {at, at + length});
  };
  std::size_t at = from;
#if defined(__SSE2__)
  __m128i leads[MOST_FORMS];
  __m128i seconds[MOST_FORMS];
  // for_query keeps at most MOST_FORMS forms, so the arrays suffice; each form encodes a code
  // point beyond ASCII and thus has a second byte.
  for (std::size_t i = 0; i < letter_forms_.size(); ++i) {
    leads[i] = _mm_set1_epi8(letter_forms_[i][0]);
    seconds[i] = _mm_set1_epi8(letter_forms_[i][1]);
  }
  // Seventeen bytes are needed because the second load starts one byte later. With 40 bytes,
  // blocks begin at 0 and 16, and the loop below takes 32 to 38.
  for (; at + 17 <= text.size(); at += 16) {
    const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i nexts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    __m128i any = _mm_setzero_si128();
    for (std::size_t i = 0; i < letter_forms_.size(); ++i) {
      any = _mm_or_si128(
          any, _mm_and_si128(_mm_cmpeq_epi8(heads, leads[i]), _mm_cmpeq_epi8(nexts, seconds[i])));
    }
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(any)); mask != 0; mask &= mask - 1) {
      if (auto span = at_letter(at + static_cast<std::size_t>(__builtin_ctz(mask)))) return span;
    }
  }
#endif
  // Stops before the last byte, since a form needs at least two.
  for (; at + 1 < text.size(); ++at) {
    const bool begins_form = std::any_of(
        letter_forms_.begin(), letter_forms_.end(),
        [&](const std::string& form) { return data[at] == form[0] && data[at + 1] == form[1]; });
    if (!begins_form) continue;
    if (auto span = at_letter(at)) return span;
  }
  return std::nullopt;
}

}  // namespace orvik::core
