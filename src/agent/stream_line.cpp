#include "agent/stream_line.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/json_parse.h"
#include "core/utf8.h"

namespace orvik::agent {

namespace {

using core::Json;

// The members a stream event's text delta is read from; `none` for the rest.
enum class Slot : unsigned char { none, top_type, event, event_type, delta, delta_type, delta_text };

// What an open object's members are: the line itself, its `event`, the
// event's `delta`, or anything else.
enum class Role : unsigned char { other, line, event, delta };

// The last value of each member wins, as when the line is read whole.
struct Findings {
  bool is_stream_event = false;
  bool event_is_object = false;
  bool event_is_block_delta = false;
  bool delta_is_object = false;
  bool delta_is_text_delta = false;
  enum class Text : unsigned char { absent, null, string, other } text = Text::absent;
  std::string text_value;

  void reset_delta() {
    delta_is_text_delta = false;
    text = Text::absent;
  }
  void reset_event() {
    event_is_block_delta = false;
    delta_is_object = false;
    reset_delta();
  }
};

Slot slot_of(Role role, std::string_view key) {
  switch (role) {
    case Role::line:
      if (key == "type") return Slot::top_type;
      if (key == "event") return Slot::event;
      return Slot::none;
    case Role::event:
      if (key == "type") return Slot::event_type;
      if (key == "delta") return Slot::delta;
      return Slot::none;
    case Role::delta:
      if (key == "type") return Slot::delta_type;
      if (key == "text") return Slot::delta_text;
      return Slot::none;
    default:
      return Slot::none;
  }
}

// Bytes a string's plain run stops at: control characters, the quote, the
// backslash and every non-ASCII byte.
constexpr std::array<bool, 256> STOPS_A_RUN = [] {
  std::array<bool, 256> stops{};
  for (std::size_t c = 0; c < 256; ++c) stops[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return stops;
}();

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned hex_value(char c) {
  if (c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// A validating pass over one JSON text that accepts exactly what the whole
// reading accepts (the JSON grammar, strict UTF-8, escapes with paired
// surrogates, numbers a double can hold, at most core::kJsonNestingLimit open
// containers) or gives up; giving up on something valid only costs the whole
// reading.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool run(Findings& found) {
    found_ = &found;
    skip_space();
    if (at_ == end_ || *at_ != '{') return false;
    if (!value(Slot::none, true)) return false;
    while (depth_ > 0) {
      skip_space();
      if (at_ == end_) return false;
      const bool in_object = objects_[depth_ - 1];
      const char c = *at_++;
      if (c == (in_object ? '}' : ']')) {
        --depth_;
        continue;
      }
      if (c != ',') return false;
      if (!member_or_element(in_object)) return false;
    }
    skip_space();
    return at_ == end_;
  }

 private:
  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }

  // After an opening bracket or a comma: one member (key, colon, value) or
  // one element.
  bool member_or_element(bool in_object) {
    skip_space();
    Slot slot = Slot::none;
    if (in_object) {
      if (at_ == end_ || *at_ != '"') return false;
      ++at_;
      const Role role = roles_[depth_ - 1];
      if (role == Role::other) {
        if (!string(nullptr)) return false;
      } else {
        key_.clear();
        if (!string(&key_)) return false;
        slot = slot_of(role, key_);
      }
      skip_space();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      skip_space();
    }
    return value(slot, false);
  }

  // One value at `at_`; a container is opened and its first member read, the
  // rest is read by run().
  bool value(Slot slot, bool is_line) {
    if (at_ == end_) return false;
    const char c = *at_;
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      ++at_;
      if (depth_ == objects_.size()) return false;
      Role role = Role::other;
      if (object) {
        if (is_line) role = Role::line;
        if (slot == Slot::event) role = Role::event;
        if (slot == Slot::delta) role = Role::delta;
      }
      note_container(slot, object);
      objects_[depth_] = object;
      roles_[depth_] = role;
      ++depth_;
      skip_space();
      if (at_ != end_ && *at_ == (object ? '}' : ']')) {
        ++at_;
        --depth_;
        return true;
      }
      return member_or_element(object);
    }
    if (c == '"') {
      ++at_;
      const bool wanted = slot != Slot::none;
      if (wanted) scratch_.clear();
      if (!string(wanted ? &scratch_ : nullptr)) return false;
      if (wanted) note_string(slot);
      return true;
    }
    if (c == 'n') {
      if (!literal("null")) return false;
      note_other(slot, true);
      return true;
    }
    if (c == 't' || c == 'f') {
      if (!literal(c == 't' ? "true" : "false")) return false;
      note_other(slot, false);
      return true;
    }
    if (!number()) return false;
    note_other(slot, false);
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0)
      return false;
    at_ += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, and within a double's range.
  bool number() {
    const char* start = at_;
    if (*at_ == '-') ++at_;
    if (at_ == end_) return false;
    std::size_t digits = 0;
    if (*at_ == '0') {
      ++at_, ++digits;
    } else if (*at_ >= '1' && *at_ <= '9') {
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_, ++digits;
    } else {
      return false;
    }
    bool is_float = false;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      is_float = true;
      if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      is_float = true;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    }
    // Integers of up to 18 digits always fit; anything else must be a
    // finite double, as the whole reading requires.
    if (!is_float && digits <= 18) return true;
    const std::string text(start, at_);
    char* stop = nullptr;
    const double parsed = std::strtod(text.c_str(), &stop);
    return stop == text.c_str() + text.size() && std::isfinite(parsed);
  }

  // The rest of a string after its opening quote; its decoded bytes are
  // appended to `out` when given.
  bool string(std::string* out) {
    for (;;) {
      const char* run = at_;
      skip_plain_words();
      while (at_ != end_ && !STOPS_A_RUN[static_cast<unsigned char>(*at_)]) ++at_;
      if (out != nullptr) out->append(run, at_);
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        char32_t code_point = 0;
        const std::size_t length =
            core::decode_code_point(std::string_view(at_, static_cast<std::size_t>(end_ - at_)), 0, code_point);
        if (length == 0) return false;
        if (out != nullptr) out->append(at_, length);
        at_ += length;
        continue;
      }
      if (!escape(out)) return false;
    }
  }

  // Eight bytes at a time while none of them stops a run; a text delta is
  // mostly plain prose.
  void skip_plain_words() {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // Nonzero when some byte of `v` is zero (exact as a yes/no answer).
    const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    while (end_ - at_ >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at_, 8);
      const std::uint64_t stops = (word & highs) | has_zero(word ^ (ones * '"')) |
                                  has_zero(word ^ (ones * '\\')) | ((word - ones * 0x20) & ~word & highs);
      if (stops != 0) return;
      at_ += 8;
    }
  }

  // A backslash escape at `at_`.
  bool escape(std::string* out) {
    ++at_;
    if (at_ == end_) return false;
    const char c = *at_++;
    char plain = 0;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return false;
    }
    if (c != 'u') {
      if (out != nullptr) *out += plain;
      return true;
    }
    char32_t code_point = 0;
    if (!hex4(code_point)) return false;
    if (code_point >= 0xdc00 && code_point <= 0xdfff) return false;
    if (code_point >= 0xd800 && code_point <= 0xdbff) {
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
      at_ += 2;
      char32_t low = 0;
      if (!hex4(low) || low < 0xdc00 || low > 0xdfff) return false;
      code_point = 0x10000 + ((code_point - 0xd800) << 10) + (low - 0xdc00);
    }
    if (out != nullptr) core::append_utf8(*out, code_point);
    return true;
  }

  bool hex4(char32_t& code_point) {
    if (end_ - at_ < 4) return false;
    code_point = 0;
    for (int i = 0; i < 4; ++i) {
      if (!is_hex(at_[i])) return false;
      code_point = (code_point << 4) | hex_value(at_[i]);
    }
    at_ += 4;
    return true;
  }

  void note_container(Slot slot, bool object) {
    Findings& found = *found_;
    switch (slot) {
      case Slot::event:
        found.event_is_object = object;
        found.reset_event();
        break;
      case Slot::delta:
        found.delta_is_object = object;
        found.reset_delta();
        break;
      default:
        note_other(slot, false);
        break;
    }
  }

  void note_string(Slot slot) {
    Findings& found = *found_;
    switch (slot) {
      case Slot::top_type: found.is_stream_event = scratch_ == "stream_event"; break;
      case Slot::event_type: found.event_is_block_delta = scratch_ == "content_block_delta"; break;
      case Slot::delta_type: found.delta_is_text_delta = scratch_ == "text_delta"; break;
      case Slot::delta_text:
        found.text = Findings::Text::string;
        found.text_value.swap(scratch_);
        break;
      default: note_other(slot, false); break;
    }
  }

  // Any value that is neither a string nor (for `event` and `delta`) an object.
  void note_other(Slot slot, bool is_null) {
    Findings& found = *found_;
    switch (slot) {
      case Slot::top_type: found.is_stream_event = false; break;
      case Slot::event:
        found.event_is_object = false;
        found.reset_event();
        break;
      case Slot::event_type: found.event_is_block_delta = false; break;
      case Slot::delta:
        found.delta_is_object = false;
        found.reset_delta();
        break;
      case Slot::delta_type: found.delta_is_text_delta = false; break;
      case Slot::delta_text: found.text = is_null ? Findings::Text::null : Findings::Text::other; break;
      default: break;
    }
  }

  const char* at_;
  const char* end_;
  Findings* found_ = nullptr;
  std::array<bool, core::kJsonNestingLimit> objects_{};
  std::array<Role, core::kJsonNestingLimit> roles_{};
  std::size_t depth_ = 0;
  std::string key_;
  std::string scratch_;
};

}  // namespace

StreamLineScan scan_stream_line(std::string_view line) {
  StreamLineScan scan;
  Findings found;
  if (!Scanner(line).run(found) || !found.is_stream_event) return scan;
  if (!found.event_is_object || !found.event_is_block_delta || !found.delta_is_object ||
      !found.delta_is_text_delta) {
    scan.verdict = StreamLineScan::Verdict::nothing;
    return scan;
  }
  // A text that is neither a string nor null becomes its JSON text; rare
  // enough to leave to the whole reading.
  if (found.text == Findings::Text::other) return scan;
  scan.verdict = StreamLineScan::Verdict::token;
  if (found.text == Findings::Text::string) scan.text = std::move(found.text_value);
  return scan;
}

OutputLine read_output_line(std::string_view line) {
  OutputLine reading;
  StreamLineScan scan = scan_stream_line(line);
  if (scan.verdict == StreamLineScan::Verdict::token) {
    reading.event = TokenDelta{std::move(scan.text)};
    return reading;
  }
  if (scan.verdict == StreamLineScan::Verdict::nothing) return reading;
  const Json object = core::read_json_or_discarded(line);
  if (object.is_discarded() || !object.is_object()) return reading;
  reading.session_id = extract_session_id(object);
  reading.event = parse_event(object);
  // The cost comes with the terminal event of a result line only.
  if (reading.event && is_terminal(*reading.event)) reading.usage = parse_usage(object);
  return reading;
}

}  // namespace orvik::agent
