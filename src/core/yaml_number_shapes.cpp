/*
 * Matches whole strings against the number spellings of YAML 1.1 and of the core schema without a
 * regular expression engine. The matchers step over an optional sign, take the longest runs they
 * can and accept only when no character is left over. Nothing is converted or range-checked, so an
 * integer too large for any machine type still matches.
 */
#include "core/yaml_number_shapes.h"

#include <algorithm>
#include <initializer_list>

namespace orvik::core {

namespace {

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_digit_or_separator(char c) { return is_digit(c) || c == '_'; }
bool is_octal_or_separator(char c) { return (c >= '0' && c <= '7') || c == '_'; }
bool is_binary_or_separator(char c) { return c == '0' || c == '1' || c == '_'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_hex_or_separator(char c) { return is_hex(c) || c == '_'; }

// A cursor over the text being matched.
struct Scan {
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at == text.size(); }
  // The cursor moves only on a match, so a failed take can be followed by another attempt at the
  // same place.
  bool take(char c) {
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  bool take_sign() { return take('-') || take('+'); }
  // Returns the length of the run taken; 0 leaves the cursor where it was.
  template <class Accepts>
  std::size_t take_while(Accepts accepts) {
    const std::size_t start = at;
    while (at < text.size() && accepts(text[at])) ++at;
    return at - start;
  }
  std::string_view rest() const { return text.substr(at); }
};

// The whole text is `prefix` and then one or more characters `accepts` takes.
template <class Accepts>
bool is_prefixed_run(std::string_view text, std::string_view prefix, Accepts accepts) {
  // The empty run must be refused here, because all_of accepts an empty range and "0x" alone would
  // match.
  if (!text.starts_with(prefix) || text.size() == prefix.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(), accepts);
}

bool is_nan_word(std::string_view t) { return is_one_of(t, {".nan", ".NaN", ".NAN"}); }
bool is_inf_word(std::string_view t) { return is_one_of(t, {".inf", ".Inf", ".INF"}); }

// [eE] then a sign (required unless `sign_optional`) then digits, to the end.
bool is_exponent_to_end(Scan scan, bool sign_optional) {
  // `scan` is a copy, so the caller's cursor stays put.
  if (!scan.take('e') && !scan.take('E')) return false;
  if (!scan.take_sign() && !sign_optional) return false;
  return scan.take_while(is_digit) > 0 && scan.done();
}

}  // namespace

// ^[-+]?(0b[0-1_]+|0[0-7_]+|(0|[1-9][0-9_]*)|0x[0-9a-fA-F_]+)$
bool is_yaml11_int(std::string_view text) {
  Scan scan{text};
  scan.take_sign();
  const std::string_view rest = scan.rest();
  if (rest.empty()) return false;
  if (rest.starts_with("0b")) return is_prefixed_run(rest, "0b", is_binary_or_separator);
  if (rest.starts_with("0x")) return is_prefixed_run(rest, "0x", is_hex_or_separator);
  // A lone zero is answered before the octal case, which needs at least one more character.
  if (rest == "0") return true;
  // A leading zero allows octal digits only: "017" matches, "08" does not.
  if (rest[0] == '0') return is_prefixed_run(rest, "0", is_octal_or_separator);
  return rest[0] >= '1' && rest[0] <= '9' && std::all_of(rest.begin() + 1, rest.end(), is_digit_or_separator);
}

// ^([-+]?([0-9][0-9_]*)\.[0-9_]*([eE][-+][0-9]+)?|[-+]?\.[0-9_]+([eE][-+][0-9]+)?
//   |[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))$
bool is_yaml11_float(std::string_view text) {
  // Tested before the sign is taken, so "-.nan" is refused while "-.inf" matches.
  if (is_nan_word(text)) return true;
  Scan scan{text};
  scan.take_sign();
  if (is_inf_word(scan.rest())) return true;
  if (scan.take_while(is_digit) == 0) {
    // ".5": the fraction needs a digit or separator.
    if (!scan.take('.') || scan.take_while(is_digit_or_separator) == 0) return false;
  } else {
    // The run before this one demanded a real digit first, so "1_000.5" matches and "_1.5" does
    // not.
    scan.take_while(is_digit_or_separator);
    // The point is mandatory: "1e+5" is refused here, though is_core_schema_number accepts it.
    if (!scan.take('.')) return false;
    scan.take_while(is_digit_or_separator);
  }
  // The exponent needs its sign: "1.5e+3" matches, "1.5e3" does not.
  return scan.done() || is_exponent_to_end(scan, false);
}

// ^[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?$
bool is_sexagesimal(std::string_view text) {
  Scan scan{text};
  scan.take_sign();
  if (scan.take_while(is_digit) == 0) return false;
  scan.take_while(is_digit_or_separator);
  std::size_t groups = 0;
  while (scan.take(':')) {
    // Two digits when the first may lead a pair; taking one instead would
    // leave a digit that nothing after a group accepts.
    const std::string_view rest = scan.rest();
    if (rest.size() >= 2 && rest[0] >= '0' && rest[0] <= '5' && is_digit(rest[1])) {
      scan.at += 2;
    } else if (!rest.empty() && is_digit(rest[0])) {
      // In "1:75" this takes the 7 alone; the 5 is then left over and the match fails at the end.
      scan.at += 1;
    } else {
      return false;
    }
    ++groups;
  }
  // Without a colon group, "12" would pass as sexagesimal.
  if (groups == 0) return false;
  if (scan.take('.')) scan.take_while(is_digit_or_separator);
  return scan.done();
}

// ^([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?|0o[0-7]+|0x[0-9a-fA-F]+
//   |[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))$
bool is_core_schema_number(std::string_view text) {
  if (is_nan_word(text)) return true;
  // Both prefixed forms are tried on the unsigned text, so "0x1f" matches and "-0x1f" does not.
  if (is_prefixed_run(text, "0o", [](char c) { return c >= '0' && c <= '7'; })) return true;
  if (is_prefixed_run(text, "0x", is_hex)) return true;
  Scan scan{text};
  scan.take_sign();
  if (is_inf_word(scan.rest())) return true;
  if (scan.take_while(is_digit) == 0) {
    // With no digit before the point one must follow: ".5" and "5." match, "." does not.
    if (!scan.take('.') || scan.take_while(is_digit) == 0) return false;
  } else if (scan.take('.')) {
    scan.take_while(is_digit);
  }
  return scan.done() || is_exponent_to_end(scan, true);
}

}  // namespace orvik::core
