#pragma once
// The typed value model of YAML front matter: what a plain scalar resolves to
// (as common YAML loaders resolve it), quoted scalars kept as text, and
// mappings in insertion order.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/dates.h"

namespace orvik::core {

class Value;
using List = std::vector<Value>;

// A YAML mapping with keys in insertion order; setting an existing key keeps
// its position.
class Mapping {
 public:
  using Entry = std::pair<std::string, Value>;

  Mapping() = default;
  Mapping(std::initializer_list<Entry> entries);

  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  void set(std::string key, Value value);
  void erase(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  bool operator==(const Mapping& other) const;

 private:
  std::vector<Entry> entries_;
};

class Value {
 public:
  enum class Kind { null, boolean, integer, floating, text, date, date_time, list, mapping };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : data_(v) {}
  Value(int v) : data_(static_cast<std::int64_t>(v)) {}
  Value(std::int64_t v) : data_(v) {}
  Value(double v) : data_(v) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(std::string_view v) : data_(std::string(v)) {}
  Value(Date v) : data_(v) {}
  Value(DateTime v) : data_(v) {}
  Value(List v) : data_(std::move(v)) {}
  Value(Mapping v) : data_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_text() const { return kind() == Kind::text; }
  bool is_list() const { return kind() == Kind::list; }
  bool is_mapping() const { return kind() == Kind::mapping; }

  // Accessors throw std::bad_variant_access on the wrong kind.
  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  const std::string& as_text() const { return std::get<std::string>(data_); }
  const Date& as_date() const { return std::get<Date>(data_); }
  const DateTime& as_date_time() const { return std::get<DateTime>(data_); }
  const List& as_list() const { return std::get<List>(data_); }
  const Mapping& as_mapping() const { return std::get<Mapping>(data_); }

  // The plain scalar as it stood in the file, so that a rewrite keeps `yes`,
  // `007` or `1.50` as written. Empty for values made by code.
  const std::string& plain_source() const { return plain_source_; }
  Value with_plain_source(std::string source) const;

  // Compares values only, not how they were written.
  bool operator==(const Value& other) const { return data_ == other.data_; }

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Date, DateTime, List,
               Mapping>
      data_;
  std::string plain_source_;
};

// Defined once Value is complete: clang instantiates these where they stand,
// and they need the entry's size.
inline std::size_t Mapping::size() const { return entries_.size(); }
inline bool Mapping::empty() const { return entries_.empty(); }

// What a plain (unquoted) scalar means: null, boolean, integer, float, date,
// date-time, or else the text itself.
Value resolve_plain_scalar(std::string_view text);

// Whether a text written plain could be read back as anything but that text
// by a YAML 1.1 or 1.2 loader; such text must be quoted.
bool plain_text_is_ambiguous(std::string_view text);

// The text form of a scalar: 5 → "5", true → "True", null → "None",
// a date → "2024-01-02". Lists and mappings give a flow-style rendering.
std::string to_text(const Value& value);

// Null, "", 0, 0.0, false, an empty list or mapping.
bool is_empty(const Value& value);

// A YAML boolean as is; any other non-empty value counts as true.
bool truth_value(const Value& value);

}  // namespace orvik::core
