#include "project/qa_verdict.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/unicode_text.h"
#include "core/utf8.h"

namespace orvik::project {

namespace {

// The excerpt holds this many code points from the deciding place on, and a
// quarter of it before, each widened to whole lines.
constexpr std::size_t EXCERPT_MAX_CHARS = 400;

struct TokenPattern {
  // Also the pattern: these words in any letter case, apart by any white space.
  std::string_view token;
  QAVerdict decision;
};

// An anchor line tries them in this order.
constexpr std::array<TokenPattern, 3> TOKEN_PATTERNS{{
    {"READY WITH DEFERRALS", QAVerdict::READY},
    {"READY TO HAND OFF", QAVerdict::READY},
    {"BLOCKED", QAVerdict::BLOCKED},
}};

constexpr std::size_t NO_MATCH = std::string_view::npos;

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

struct CodePoint {
  char32_t value;
  std::size_t length;  // in bytes; 0 past either end of the text
};

// The text is valid UTF-8 by now (parse_qa_verdict decodes it first); a bad
// byte would still read as U+FFFD rather than go unnoticed.
CodePoint code_point_at(std::string_view text, std::size_t i) {
  if (i >= text.size()) return {0, 0};
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) return {byte, 1};
  char32_t value = 0;
  const std::size_t length = core::decode_code_point(text, i, value);
  if (length == 0) return {0xfffd, 1};
  return {value, length};
}

CodePoint code_point_before(std::string_view text, std::size_t i) {
  if (i == 0) return {0, 0};
  std::size_t start = i - 1;
  while (start > 0 && i - start < 4 && is_continuation_byte(text[start])) --start;
  const CodePoint found = code_point_at(text, start);
  if (start + found.length != i) return {0xfffd, 1};
  return found;
}

// Whether `cp` is the lower-case ASCII `letter` in either case. As in
// Unicode-aware case-insensitive regular expressions, capital I with dot and
// dotless i also read as "i", the long s as "s" and the Kelvin sign as "k".
bool reads_as_letter(char32_t cp, char letter) {
  if (cp < 0x80) return (cp | 0x20) == static_cast<char32_t>(letter);
  switch (letter) {
    case 'i':
      return cp == 0x130 || cp == 0x131;
    case 'k':
      return cp == 0x212a;
    case 's':
      return cp == 0x17f;
    default:
      return false;
  }
}

// Where `phrase` ends when read at `at`: its letters in any case, each space
// in it standing for a run of one or more white-space characters.
std::size_t match_phrase(std::string_view text, std::size_t at, std::string_view phrase) {
  std::size_t i = at;
  for (const char expected : phrase) {
    if (expected == ' ') {
      const std::size_t after = core::skip_white_space(text, i);
      if (after == i) return NO_MATCH;
      i = after;
      continue;
    }
    const CodePoint cp = code_point_at(text, i);
    if (cp.length == 0 || !reads_as_letter(cp.value, static_cast<char>(expected | 0x20))) {
      return NO_MATCH;
    }
    i += cp.length;
  }
  return i;
}

enum class Edges { anywhere, whole_words };

struct Match {
  std::size_t begin;
  std::size_t end;
};

// Finds a phrase left to right in a text of any size. It jumps between the
// occurrences of the phrase's first letter with two byte searches, one per
// case, and keeps each search's next hit so that going on stays linear. The
// first letters in use (b, r, v) have no look-alikes outside ASCII.
class PhraseFinder {
 public:
  PhraseFinder(std::string_view text, std::string_view phrase, Edges edges)
      : text_(text),
        phrase_(phrase),
        edges_(edges),
        lower_(static_cast<char>(phrase.front() | 0x20)),
        upper_(static_cast<char>(lower_ & ~0x20)),
        next_lower_(text.find(lower_)),
        next_upper_(text.find(upper_)) {}

  // The first match that begins at or after `from`.
  std::optional<Match> find(std::size_t from) {
    for (std::size_t at = next_first_letter(from); at != NO_MATCH; at = next_first_letter(at + 1)) {
      const std::size_t end = match_phrase(text_, at, phrase_);
      if (end == NO_MATCH) continue;
      if (edges_ == Edges::whole_words && !stands_alone(at, end)) continue;
      return Match{at, end};
    }
    return std::nullopt;
  }

 private:
  std::size_t next_first_letter(std::size_t from) {
    if (next_lower_ < from) next_lower_ = text_.find(lower_, from);
    if (next_upper_ < from) next_upper_ = text_.find(upper_, from);
    return std::min(next_lower_, next_upper_);
  }

  // A token next to a letter, number or underscore of any script is part of a
  // longer word ("ALREADY", "BLOCKED_BY", "结论BLOCKED").
  bool stands_alone(std::size_t begin, std::size_t end) const {
    return !core::is_word_character(code_point_before(text_, begin).value) &&
           !core::is_word_character(code_point_at(text_, end).value);
  }

  std::string_view text_;
  std::string_view phrase_;
  Edges edges_;
  char lower_;
  char upper_;
  std::size_t next_lower_;
  std::size_t next_upper_;
};

struct Anchor {
  std::size_t position;   // where the word "verdict" begins
  std::string_view rest;  // the rest of the line that follows the colon
};

// The verdict anchor: "verdict" in any case, even inside a longer word,
// optional white space, a colon, optional white space that may span line
// breaks, then the rest of that line. Anchors do not overlap: one that stands
// in another's rest is part of that rest and is not read again.
class VerdictAnchorFinder {
 public:
  explicit VerdictAnchorFinder(std::string_view text)
      : text_(text), verdict_(text, "verdict", Edges::anywhere) {}

  std::optional<Anchor> next() {
    while (const auto word = verdict_.find(from_)) {
      from_ = word->begin + 1;
      const std::size_t colon = core::skip_white_space(text_, word->end);
      if (colon == text_.size() || text_[colon] != ':') continue;
      const std::size_t rest_begin = core::skip_white_space(text_, colon + 1);
      // A colon followed by nothing but white space names no verdict.
      if (rest_begin == text_.size()) continue;
      const std::size_t rest_end = std::min(text_.find('\n', rest_begin), text_.size());
      from_ = rest_end;
      return Anchor{word->begin, text_.substr(rest_begin, rest_end - rest_begin)};
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  PhraseFinder verdict_;
  std::size_t from_ = 0;
};

// Markdown emphasis and code marks around or inside a token do not matter:
// each run of "*", "_" and "`" reads as one space.
std::string remove_emphasis(std::string_view line) {
  std::string cleaned;
  cleaned.reserve(line.size());
  bool in_run = false;
  for (const char c : line) {
    const bool mark = c == '*' || c == '_' || c == '`';
    if (!mark) {
      cleaned += c;
    } else if (!in_run) {
      cleaned += ' ';
    }
    in_run = mark;
  }
  return cleaned;
}

std::size_t advance_code_points(std::string_view text, std::size_t i, std::size_t count) {
  for (; count > 0 && i < text.size(); --count) {
    ++i;
    while (i < text.size() && is_continuation_byte(text[i])) ++i;
  }
  return i;
}

std::size_t retreat_code_points(std::string_view text, std::size_t i, std::size_t count) {
  for (; count > 0 && i > 0; --count) {
    --i;
    while (i > 0 && is_continuation_byte(text[i])) --i;
  }
  return i;
}

// Three or more line breaks in a row become one empty line.
std::string collapse_blank_lines(std::string_view text) {
  std::string collapsed;
  collapsed.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\n') {
      collapsed += text[i++];
      continue;
    }
    const std::size_t run_end = std::min(text.find_first_not_of('\n', i), text.size());
    collapsed.append(std::min<std::size_t>(run_end - i, 2), '\n');
    i = run_end;
  }
  return collapsed;
}

// The lines around byte offset `position`: from a quarter of the excerpt size
// before it to the excerpt size after it, in code points, widened to whole
// lines; only the first and last lines of the text can be cut.
std::string excerpt_around(std::string_view text, std::size_t position) {
  std::size_t start = retreat_code_points(text, position, EXCERPT_MAX_CHARS / 4);
  std::size_t end = advance_code_points(text, position, EXCERPT_MAX_CHARS);
  if (start > 0) {
    const std::size_t line_break = text.rfind('\n', start - 1);
    if (line_break != std::string_view::npos) start = line_break + 1;
  }
  if (end < text.size()) {
    const std::size_t line_break = text.find('\n', end);
    if (line_break != std::string_view::npos) end = line_break;
  }
  return collapse_blank_lines(core::trim_white_space(text.substr(start, end - start)));
}

// Where the first byte at or after `i` lies that does not begin a valid UTF-8
// sequence; ASCII, the common case, is skipped eight bytes at a time.
std::size_t skip_valid_utf8(std::string_view bytes, std::size_t i) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;
  while (i < bytes.size()) {
    std::uint64_t eight = HIGH_BITS;
    if (bytes.size() - i >= 8) std::memcpy(&eight, bytes.data() + i, 8);
    if ((eight & HIGH_BITS) == 0) {
      i += 8;
      continue;
    }
    char32_t ignored = 0;
    const std::size_t length = core::decode_code_point(bytes, i, ignored);
    if (length == 0) return i;
    i += length;
  }
  return i;
}

// The output as UTF-8 text: valid input as it is, anything else copied into
// `storage` with each bad byte read as U+FFFD, as core::decode_with_replacement
// does, in one pass instead of a check and a per-character decode.
std::string_view read_as_utf8(std::string_view bytes, std::string& storage) {
  std::size_t bad = skip_valid_utf8(bytes, 0);
  if (bad == bytes.size()) return bytes;
  storage.reserve(bytes.size() + 64);
  std::size_t copied = 0;
  while (bad < bytes.size()) {
    storage.append(bytes.substr(copied, bad - copied));
    storage.append("\uFFFD");
    copied = bad + 1;
    bad = skip_valid_utf8(bytes, copied);
  }
  storage.append(bytes.substr(copied));
  return storage;
}

QAVerdictResult blocked_without_token() {
  return {QAVerdict::BLOCKED, std::nullopt, std::nullopt};
}

QAVerdictResult decided_by(const TokenPattern& pattern, std::string excerpt) {
  return {pattern.decision, std::string(pattern.token), std::move(excerpt)};
}

// The first anchor line that names any token decides on its own, and on it a
// READY token wins over a BLOCKED beside it.
std::optional<QAVerdictResult> verdict_from_anchor(std::string_view text) {
  VerdictAnchorFinder anchors(text);
  while (const auto anchor = anchors.next()) {
    const std::string line = remove_emphasis(core::trim_white_space(anchor->rest));
    for (const TokenPattern& pattern : TOKEN_PATTERNS) {
      if (PhraseFinder(line, pattern.token, Edges::whole_words).find(0)) {
        return decided_by(pattern, excerpt_around(text, anchor->position));
      }
    }
  }
  return std::nullopt;
}

// Without a verdict line, a BLOCKED anywhere outweighs every READY, and the
// READY tokens count in table order, whichever comes first in the text.
std::optional<QAVerdictResult> verdict_from_document(std::string_view text) {
  for (const QAVerdict decision : {QAVerdict::BLOCKED, QAVerdict::READY}) {
    for (const TokenPattern& pattern : TOKEN_PATTERNS) {
      if (pattern.decision != decision) continue;
      if (const auto found = PhraseFinder(text, pattern.token, Edges::whole_words).find(0)) {
        return decided_by(pattern, excerpt_around(text, found->begin));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_string(QAVerdict verdict) {
  return verdict == QAVerdict::READY ? "ready" : "blocked";
}

QAVerdictResult parse_qa_verdict(std::string_view output) {
  std::string decoded;
  const std::string_view text = read_as_utf8(output, decoded);
  if (core::trim_white_space(text).empty()) return blocked_without_token();
  if (auto result = verdict_from_anchor(text)) return std::move(*result);
  if (auto result = verdict_from_document(text)) return std::move(*result);
  return blocked_without_token();
}

}  // namespace orvik::project
