/*
 * Turns a Json value into text by recursion: write_value picks the form of one value and hands
 * containers to write_array and write_object, which call it back for their elements one depth
 * further in. They all append to the same string, so no partial texts are joined afterwards. An
 * indent of 0 selects the one-line form; otherwise each element starts its own line. Strings and
 * object keys go through append_json_string, whose output is pure ASCII, and floats through
 * format_float.
 */
#include "core/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/utf8.h"

namespace orvik::core {

namespace {

// Writes exactly four hex digits, so unit must fit in 16 bits; the caller splits larger code
// points first.
void append_u_escape(std::string& out, unsigned unit) {
  static constexpr char HEX[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', HEX[(unit >> 12) & 0xf], HEX[(unit >> 8) & 0xf], HEX[(unit >> 4) & 0xf],
                          HEX[unit & 0xf]};
  out.append(escape, sizeof escape);
}

// Printable ASCII other than the quote and the backslash: copied as it is.
constexpr auto PLAIN_BYTES = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7f; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// Whether all eight bytes of `word` are plain, tested together: any byte
// with its high bit set, below 0x20, or equal to 0x7f, '"' or '\\' is not.
bool is_plain_word(std::uint64_t word) {
  constexpr std::uint64_t ONES = 0x0101010101010101ull;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
  // Subtracting 1 from a zero byte borrows into its high bit, and ~value ignores high bits that
  // were already set. A borrow can spill into a neighbour only from a byte that is itself zero, so
  // the yes-or-no answer stays exact.
  const auto has_zero_byte = [](std::uint64_t value) {
    return ((value - ONES) & ~value & HIGHS) != 0;
  };
  if (word & HIGHS) return false;
  // With no high bit set, a byte below 0x20 borrows into its own high bit.
  if (((word - 0x20 * ONES) & ~word & HIGHS) != 0) return false;
  return !has_zero_byte(word ^ (0x7f * ONES)) && !has_zero_byte(word ^ ('"' * ONES)) &&
         !has_zero_byte(word ^ ('\\' * ONES));
}

void write_value(std::string& out, const Json& value, int indent, int depth);

void write_newline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

void write_array(std::string& out, const Json& value, int indent, int depth) {
  if (value.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& item : value) {
    // In the indented form a newline follows the comma, so a space here would be left at the end
    // of the line.
    if (!first) out += indent ? "," : ", ";
    first = false;
    if (indent) write_newline(out, indent, depth + 1);
    write_value(out, item, indent, depth + 1);
  }
  if (indent) write_newline(out, indent, depth);
  out += ']';
}

void write_object(std::string& out, const Json& value, int indent, int depth) {
  if (value.empty()) {
    out += "{}";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [key, item] : value.items()) {
    if (!first) out += indent ? "," : ", ";
    first = false;
    if (indent) write_newline(out, indent, depth + 1);
    append_json_string(out, key);
    out += ": ";
    write_value(out, item, indent, depth + 1);
  }
  if (indent) write_newline(out, indent, depth);
  out += '}';
}

void write_value(std::string& out, const Json& value, int indent, int depth) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out += format_float(value.get<double>()); break;
    case Json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::array: write_array(out, value, indent, depth); break;
    case Json::value_t::object: write_object(out, value, indent, depth); break;
    // Binary and discarded values, which have no JSON form, end up here.
    default: out += "null"; break;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // Answers of megabytes go through here: plain runs are copied whole.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t run = i;
    for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
      // memcpy reads the eight bytes at any alignment. When a word holds a byte to escape, the
      // single-byte loop below finds where the run ends; it also takes the last few bytes of the
      // text.
      std::memcpy(&word, text.data() + i, sizeof word);
      if (!is_plain_word(word)) break;
    }
    while (i < text.size() && PLAIN_BYTES[static_cast<unsigned char>(text[i])]) ++i;
    out.append(text.data() + run, i - run);
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: append_u_escape(out, c); break;
      }
      ++i;
      continue;
    }
    // Non-ASCII: decode one code point (or one invalid byte) and escape it.
    char32_t cp = 0xfffd;
    std::size_t len = decode_code_point(text, i, cp);
    // A length of 0 means nothing could be decoded here. Stepping over one byte keeps the loop
    // moving, and the next byte gets its own attempt.
    if (len == 0) {
      cp = 0xfffd;
      len = 1;
    }
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      append_u_escape(out, 0xd800 + (v >> 10));
      append_u_escape(out, 0xdc00 + (v & 0x3ff));
    } else {
      append_u_escape(out, cp);
    }
    i += len;
  }
  out += '"';
}

std::string format_float(double value) {
  // NaN and infinities must leave first: to_chars writes them without an exponent, and the split
  // at 'e' below would fail.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, end);  // e.g. "-1.2345e-05"
  const auto e_pos = sci.find('e');
  const int exponent = std::stoi(sci.substr(e_pos + 1));
  const bool negative = sci[0] == '-';
  std::string digits;
  for (std::size_t k = negative ? 1 : 0; k < e_pos; ++k) {
    if (sci[k] != '.') digits += sci[k];
  }
  const int point = exponent + 1;  // position of the decimal point within digits
  // Small and large magnitudes keep the scientific form. 0.0001 has exponent -4 and point -3, so
  // it is written out as "0." + "000" + "1"; 0.00001 has point -4 and stays "1e-05". At the other
  // end 1e15 has point 16 and is written out, while 1e16 has point 17.
  if (point <= -4 || point > 16) return sci;

  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    // The point falls inside the digits: 12.5 has digits "125" and point 2.
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string dump_json_line(const Json& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

std::string dump_json_indented(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

}  // namespace orvik::core
