/*
 * Resolves plain scalars to typed values and answers the reverse question, whether a text would
 * survive being written without quotes. Resolution goes from the cheapest test to the dearest:
 * null and boolean words, then a look at the first character, then integer, float, date and
 * date-time. plain_text_is_ambiguous runs that same resolver before its own extra checks, so a new
 * spelling accepted on reading is quoted on writing too. Mappings are plain vectors searched from
 * the front, which keeps their order.
 */
#include "core/yaml_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/json_text.h"
#include "core/yaml_number_shapes.h"

namespace orvik::core {

// Going through set makes a repeated key keep its first place and take its last value: {a: 1, b:
// 2, a: 3} becomes {a: 3, b: 2}.
Mapping::Mapping(std::initializer_list<Entry> entries) {
  for (const auto& [key, value] : entries) set(key, value);
}

// The pointer leads into the entry vector, so a later set or erase may leave it dangling.
const Value* Mapping::find(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return &v;
  }
  return nullptr;
}

void Mapping::set(std::string key, Value value) {
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

void Mapping::erase(std::string_view key) {
  std::erase_if(entries_, [&](const Entry& e) { return e.first == key; });
}

bool Mapping::operator==(const Mapping& other) const { return entries_ == other.entries_; }

Value Value::with_plain_source(std::string source) const {
  Value copy = *this;
  copy.plain_source_ = std::move(source);
  return copy;
}

namespace {

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

bool is_null_word(std::string_view t) { return is_one_of(t, {"", "~", "null", "Null", "NULL"}); }

std::optional<bool> bool_word(std::string_view t) {
  if (is_one_of(t, {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) return true;
  if (is_one_of(t, {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    return false;
  }
  return std::nullopt;
}

// Every number or date shape starts with one of these characters, so ordinary words skip the
// parsers below.
bool may_be_number_or_date(std::string_view t) {
  if (t.empty()) return false;
  const char c = t[0];
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
}

// Expects text that is_yaml11_int accepted. The prefix is cut off here because from_chars does not
// take one: "0x1F" gives 31, "010" gives 8 and "-0b101" gives -5.
std::optional<std::int64_t> parse_int(std::string_view t) {
  std::string digits;
  for (char c : t) {
    if (c != '_') digits += c;
  }
  bool negative = false;
  std::size_t pos = 0;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    pos = 1;
  }
  int base = 10;
  if (digits.compare(pos, 2, "0b") == 0) {
    base = 2, pos += 2;
  } else if (digits.compare(pos, 2, "0x") == 0) {
    base = 16, pos += 2;
  } else if (digits.size() - pos > 1 && digits[pos] == '0') {
    base = 8, pos += 1;
  }
  // A lone "0" keeps base 10 and is parsed below; only a bare prefix such as "0x" ends here as
  // zero.
  if (pos >= digits.size()) return base == 10 ? std::nullopt : std::optional<std::int64_t>(0);
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data() + pos, digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further, so -9223372036854775808 fits while the same digits
  // without the sign do not. Negating while still unsigned avoids signed overflow.
  if (magnitude > limit + (negative ? 1 : 0)) return std::nullopt;
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

double parse_float(std::string_view t) {
  std::string s;
  for (char c : t) {
    if (c != '_') s += c;
  }
  const bool negative = !s.empty() && s[0] == '-';
  std::string body = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? s.substr(1) : s;
  std::string lower = body;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  // strtod knows "inf" and "nan" but not the YAML spellings with a leading dot.
  if (lower == ".inf") return negative ? -HUGE_VAL : HUGE_VAL;
  if (lower == ".nan") return std::nan("");
  return std::strtod(s.c_str(), nullptr);
}

}  // namespace

Value resolve_plain_scalar(std::string_view text) {
  if (is_null_word(text)) return Value();
  if (auto b = bool_word(text)) return Value(*b);
  if (!may_be_number_or_date(text)) return Value(std::string(text));
  const std::string s(text);
  if (is_yaml11_int(text)) {
    if (auto v = parse_int(text)) return Value(*v);
    // An integer beyond 64 bits stays text, so no digits are lost to rounding as a double.
    return Value(s);
  }
  if (is_yaml11_float(text)) return Value(parse_float(text));
  if (auto d = parse_date(text)) return Value(*d);
  if (auto dt = parse_date_time(text)) return Value(*dt);
  return Value(s);
}

bool plain_text_is_ambiguous(std::string_view text) {
  if (!resolve_plain_scalar(text).is_text()) return true;
  if (is_one_of(text, {"y", "Y", "n", "N", "<<", "="})) return true;
  if (!may_be_number_or_date(text)) return false;
  // The integer shape is tested again because an oversized integer resolves to text, yet another
  // loader may read it as a number. The last test catches date-like text that parse_date refused,
  // such as "2024-99-99".
  return is_yaml11_int(text) || is_core_schema_number(text) || is_sexagesimal(text) ||
         (text.size() >= 8 && text[4] == '-' && std::isdigit(static_cast<unsigned char>(text[0])));
}

// Ignores the plain source, so a value read from `yes` gives "True". Nested text is not quoted, so
// the result cannot be parsed back reliably: a list holding "a, b" looks like one holding "a" and
// "b".
std::string to_text(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null: return "None";
    case Value::Kind::boolean: return value.as_bool() ? "True" : "False";
    case Value::Kind::integer: return std::to_string(value.as_int());
    case Value::Kind::floating: {
      const double d = value.as_double();
      if (std::isnan(d)) return "nan";
      if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
      return format_float(d);
    }
    case Value::Kind::text: return value.as_text();
    case Value::Kind::date: return format_date(value.as_date());
    case Value::Kind::date_time: return format_date_time(value.as_date_time(), ' ');
    case Value::Kind::list: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value.as_list()) {
        if (!first) out += ", ";
        first = false;
        out += to_text(item);
      }
      return out + "]";
    }
    case Value::Kind::mapping: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : value.as_mapping()) {
        if (!first) out += ", ";
        first = false;
        out += key + ": " + to_text(item);
      }
      return out + "}";
    }
  }
  return {};
}

bool is_empty(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null: return true;
    case Value::Kind::boolean: return !value.as_bool();
    case Value::Kind::integer: return value.as_int() == 0;
    case Value::Kind::floating: return value.as_double() == 0.0;
    case Value::Kind::text: return value.as_text().empty();
    case Value::Kind::list: return value.as_list().empty();
    case Value::Kind::mapping: return value.as_mapping().empty();
    // Dates and date-times have no empty form.
    default: return false;
  }
}

// Only the kind counts, not the wording: the quoted text "false" is true, while null and 0 are
// false.
bool truth_value(const Value& value) {
  if (value.kind() == Value::Kind::boolean) return value.as_bool();
  return !is_empty(value);
}

}  // namespace orvik::core
