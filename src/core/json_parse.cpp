#include "core/json_parse.h"

#include <algorithm>
#include <vector>

namespace orvik::core {

namespace {

// nlohmann's error ids: 406 is a number that overflows a double.
constexpr int kNumberOverflowId = 406;

// Builds the value from the parser's events, as Json::parse does, but refuses
// a container that would open past the limit; the parser itself keeps its
// own state on a heap stack, so nothing here recurses.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(std::size_t nesting_limit) : nesting_limit_(nesting_limit) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return add(Json(value)); }
  bool string(Json::string_t& value) { return add(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
    const bool overflow = error.id == kNumberOverflowId;
    fault_ = JsonFault{overflow ? JsonFault::Kind::number_out_of_range : JsonFault::Kind::malformed,
                       position > 0 ? position - 1 : 0, error.what()};
    return false;
  }

  bool too_deep() const { return too_deep_; }
  std::optional<JsonFault>& fault() { return fault_; }
  Json& root() { return root_; }

 private:
  bool open(Json container) {
    if (open_.size() >= nesting_limit_) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool add(Json value) {
    place(std::move(value));
    return true;
  }

  // Where the next value goes: the root, the open array's end, or the open
  // object's member named by the last key (a repeated key keeps the last value).
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    Json& member = container[key_];
    member = std::move(value);
    return &member;
  }

  std::size_t nesting_limit_;
  Json root_;
  // Each pointer is the last element of the one before, which no later
  // insertion moves.
  std::vector<Json*> open_;
  std::string key_;
  bool too_deep_ = false;
  std::optional<JsonFault> fault_;
};

std::string number_fault_message(const JsonFault& fault, std::string_view text) {
  // The number ends where the parser stopped; it starts after the last
  // character that cannot belong to a number.
  const std::size_t end = std::min(fault.offset + 1, text.size());
  std::size_t start = end;
  while (start > 0 && std::string_view("0123456789+-.eE").find(text[start - 1]) != std::string_view::npos) {
    --start;
  }
  std::string number(text.substr(start, end - start));
  while (!number.empty() && std::string_view("0123456789").find(number.back()) == std::string_view::npos) {
    number.pop_back();
  }
  constexpr std::size_t kShown = 40;
  if (number.size() > kShown) number = number.substr(0, kShown) + "...";
  return "number out of range: '" + number + "'";
}

}  // namespace

JsonReading read_json(std::string_view text, std::size_t nesting_limit) {
  BoundedBuilder builder(nesting_limit);
  const bool complete = Json::sax_parse(text.begin(), text.end(), &builder);
  if (complete) return {std::move(builder.root()), std::nullopt};

  JsonReading reading{Json(Json::value_t::discarded), std::move(builder.fault())};
  if (builder.too_deep()) {
    reading.fault = JsonFault{JsonFault::Kind::too_deep,
                              find_json_nesting_beyond(text, nesting_limit).value_or(0),
                              "nesting deeper than " + std::to_string(nesting_limit) + " levels"};
  } else if (!reading.fault) {
    reading.fault = JsonFault{JsonFault::Kind::malformed, text.size(), "incomplete JSON text"};
  } else if (reading.fault->kind == JsonFault::Kind::number_out_of_range) {
    reading.fault->message = number_fault_message(*reading.fault, text);
  }
  return reading;
}

Json read_json_or_discarded(std::string_view text) { return std::move(read_json(text).value); }

std::optional<std::size_t> find_json_nesting_beyond(std::string_view text, std::size_t nesting_limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > nesting_limit) return i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace orvik::core
