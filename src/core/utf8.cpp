/*
 * Validates, decodes and encodes UTF-8. One strict sequence decoder serves the fault search, the
 * code point walk and the lossy decoding, so they agree on what is valid. Counting and cutting by
 * code points look only for bytes that are not continuations, and so presume valid text. Lossy
 * decoding copies valid input unchanged and rebuilds the string only when a fault exists.
 */
#include "core/utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orvik::core {

namespace {
// Length of the valid sequence at `i`, or 0 with `reason` set.
std::size_t sequence_length(std::string_view s, std::size_t i, char32_t& cp, const char*& reason) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // 0xc0 and 0xc1 could begin only overlong forms, and starts above 0xf4 would pass U+10FFFF.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2, min = 0x80, cp = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, min = 0x800, cp = b0 & 0x0f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    reason = "invalid start byte";
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      reason = "unexpected end of data";
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) {
      reason = "invalid continuation byte";
      return 0;
    }
    cp = (cp << 6) | (b & 0x3f);
  }
  // The bit tests above let some bad values through: e0 80 80 decodes to 0, below the three-byte
  // minimum of 0x800.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    reason = "invalid continuation byte";
    return 0;
  }
  return len;
}
}  // namespace

// `i` must be below text.size(), as the first byte is read unchecked. After a return of 0, `cp`
// may be unset or partial.
std::size_t decode_code_point(std::string_view text, std::size_t i, char32_t& cp) {
  const char* reason = nullptr;
  return sequence_length(text, i, cp, reason);
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Every file read comes through here, mostly ASCII: eight bytes at a
    // time while none has its high bit set.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == text.size()) break;
    // Reached in a tail under eight bytes, or when a high byte lies somewhere in the next eight.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const char* reason = nullptr;
    const std::size_t len = sequence_length(text, i, cp, reason);
    if (len == 0) {
      char buf[128];
      std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                    static_cast<unsigned>(static_cast<unsigned char>(text[i])), i, reason);
      return Utf8Fault{i, buf};
    }
    i += len;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view text) { return !find_utf8_fault(text); }

void for_each_code_point(std::string_view text,
                         const std::function<void(char32_t, std::string_view, bool)>& visit) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const char* reason = nullptr;
    const std::size_t len = sequence_length(text, i, cp, reason);
    if (len == 0) {
      visit(0xfffd, text.substr(i, 1), false);
      // Decoding resumes at the very next byte, so a cut-off e2 82 is visited as two invalid
      // bytes.
      ++i;
      continue;
    }
    visit(cp, text.substr(i, len), true);
    i += len;
  }
}

std::string decode_with_replacement(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for_each_code_point(bytes, [&](char32_t cp, std::string_view b, bool valid) {
    if (valid) {
      out += b;
    } else {
      append_utf8(out, cp);
    }
  });
  return out;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xc0) != 0x80;
  return n;
}

std::string_view take_code_points(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      // Cutting only where a new code point starts keeps the last wanted one whole, including its
      // continuation bytes.
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

// `cp` must already be a valid code point, as no range check is made. U+00E9 gives c3 (0xe9 >> 6
// is 3), then a9 (low six bits 0x29).
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace orvik::core
