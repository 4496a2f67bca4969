/*
 * Lowers text through a UTF-8 locale of the C library that is looked up once and then shared by
 * all calls. append_lower_case handles ASCII itself and sends decoded code points through
 * to_lower.
 */
#include "core/case_folding.h"

#include <clocale>
#include <cwctype>

#include "core/utf8.h"

namespace orvik::core {

namespace {

// The first name the system knows wins, and the handle is kept for the life of the process; null
// when none is known.
locale_t unicode_ctype() {
  static const locale_t instance = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (locale_t found = ::newlocale(LC_CTYPE_MASK, name, nullptr)) return found;
    }
    return locale_t{};
  }();
  return instance;
}

}  // namespace

char32_t to_lower(char32_t cp) {
  // ASCII is settled without the locale, so its result is the same on every system.
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp - 'A' + 'a' : cp;
  const locale_t ctype = unicode_ctype();
  return ctype != nullptr ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), ctype))
                          : cp;
}

void append_lower_case(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII, nearly all of a translator's Markdown, byte by byte.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t length = decode_code_point(text, i, cp);
    if (length == 0) {
      out += text[i];
      ++i;
      continue;
    }
    append_utf8(out, to_lower(cp));
    i += length;
  }
}

}  // namespace orvik::core
