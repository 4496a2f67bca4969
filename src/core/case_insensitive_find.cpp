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

// Every code point beyond ASCII whose lower case is ASCII, asked of the same
// tables that lower the text, once.
const std::vector<char32_t>& beyond_ascii_lowering_to_ascii() {
  static const std::vector<char32_t> found = [] {
    std::vector<char32_t> points;
    for (char32_t cp = 0x80; cp <= 0x10ffff; ++cp) {
      if (cp >= 0xd800 && cp <= 0xdfff) continue;
      if (to_lower(cp) < 0x80) points.push_back(cp);
    }
    return points;
  }();
  return found;
}

bool is_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xc0) == 0x80;
}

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
  if (!is_valid_utf8(query)) return std::nullopt;
  std::string lowered;
  append_lower_case(lowered, query);
  std::size_t best = 0;
  std::size_t best_length = 0;
  for (std::size_t i = 0; i < lowered.size();) {
    std::size_t end = i;
    while (end < lowered.size() && static_cast<unsigned char>(lowered[end]) < 0x80) ++end;
    if (end - i > best_length) {
      best = i;
      best_length = end - i;
    }
    i = end + 1;
  }
  if (best_length == 0) return std::nullopt;

  CaseInsensitiveFinder finder;
  finder.anchor_ = lowered.substr(best, best_length);
  for (const char c : finder.anchor_)
    finder.anchor_case_bits_ += static_cast<char>(c >= 'a' && c <= 'z' ? 0x20 : 0);
  finder.before_ = code_points_of(std::string_view(lowered).substr(0, best));
  finder.after_ = code_points_of(std::string_view(lowered).substr(best + best_length));
  for (const char32_t cp : beyond_ascii_lowering_to_ascii()) {
    if (finder.anchor_.find(static_cast<char>(to_lower(cp))) == std::string::npos) continue;
    std::string encoded;
    append_utf8(encoded, cp);
    finder.lowering_into_anchor_.push_back(std::move(encoded));
  }
  return finder;
}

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
  for (std::size_t i = 0; i < anchor_.size(); ++i) {
    if ((at[i] | anchor_case_bits_[i]) != anchor_[i]) return false;
  }
  return true;
}

// The match whose anchor lies at `anchor`: the code points before and after
// it lowered and compared with the query's.
std::optional<FoundSpan> CaseInsensitiveFinder::around_anchor(std::string_view text,
                                                              std::size_t from,
                                                              std::size_t anchor) const {
  std::size_t start = anchor;
  for (auto wanted = before_.rbegin(); wanted != before_.rend(); ++wanted) {
    if (start <= from) return std::nullopt;
    std::size_t lead = start - 1;
    while (lead > from && start - lead < 4 && is_continuation(text[lead])) --lead;
    char32_t cp = 0;
    if (decode_code_point(text, lead, cp) != start - lead || to_lower(cp) != *wanted)
      return std::nullopt;
    start = lead;
  }
  std::size_t end = anchor + anchor_.size();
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
  const std::size_t length = anchor_.size();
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
  for (; at + 16 <= last + 1; at += 16) {
    const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + length - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(heads, first_bits), first),
                                        _mm_cmpeq_epi8(_mm_or_si128(tails, final_bits), final))));
    while (mask != 0) {
      const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      if (!anchor_at(data + candidate)) continue;
      if (auto span = around_anchor(text, from, candidate)) return span;
    }
  }
#endif
  for (; at <= last; ++at) {
    if (!anchor_at(data + at)) continue;
    if (auto span = around_anchor(text, from, at)) return span;
  }
  return std::nullopt;
}

}  // namespace orvik::core
