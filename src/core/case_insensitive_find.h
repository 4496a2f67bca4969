#pragma once
// Finding a query in a text as if both had been lowered by append_lower_case,
// without lowering the text: the longest ASCII run of the lowered query is
// looked for in the raw bytes, ignoring ASCII case, and only where it turns
// up are the code points around it lowered and compared. A search through
// thousands of files lowers almost nothing. A query without ASCII is
// anchored on one of its letters instead, looked for in each of the forms
// that lower to it ("Ä" and "ä" for "ä").
//
// A few letters beyond ASCII lower to ASCII ones (the Kelvin sign to "k",
// "İ" to "i"); a text holding one of those that the run could meet must be
// lowered and searched the plain way, which needs_lowering tells.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::core {

struct FoundSpan {
  std::size_t start = 0;  // byte offsets in the text
  std::size_t end = 0;
};

class CaseInsensitiveFinder {
 public:
  // Nothing when the query (as typed) is empty or not UTF-8, or holds no
  // ASCII and each of its letters has more forms than are looked for at
  // once: such a query is for lowering the text and searching that.
  static std::optional<CaseInsensitiveFinder> for_query(std::string_view query);

  bool needs_lowering(std::string_view text) const;

  // The first match that starts at or after `from` (a code point boundary);
  // nothing when there is none. Exact for UTF-8 text that does not need
  // lowering; for other bytes an answer that means nothing, safely found.
  std::optional<FoundSpan> find(std::string_view text, std::size_t from) const;

 private:
  CaseInsensitiveFinder() = default;
  bool anchor_at(const char* at) const;
  std::optional<FoundSpan> around_anchor(std::string_view text, std::size_t from,
                                         FoundSpan anchor) const;
  std::optional<FoundSpan> find_by_letter(std::string_view text, std::size_t from) const;

  std::string anchor_;            // lowered ASCII; empty when anchored on a letter
  std::string anchor_case_bits_;  // 0x20 under each letter of the anchor
  char32_t letter_ = 0;           // or that letter beyond ASCII, lowered,
  std::vector<std::string> letter_forms_;  // and the UTF-8 forms that lower to it
  std::vector<char32_t> before_;  // the lowered query's code points around the anchor
  std::vector<char32_t> after_;
  // UTF-8 forms of the code points beyond ASCII that lower into the anchor.
  std::vector<std::string> lowering_into_anchor_;
};

}  // namespace orvik::core
