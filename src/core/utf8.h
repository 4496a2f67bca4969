#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::core {

// Position and reason of the first invalid byte, worded like a UTF-8 decoder.
struct Utf8Fault {
  std::size_t position;
  std::string message;  // "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte"
};

std::optional<Utf8Fault> find_utf8_fault(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Calls `visit(code_point, bytes, valid)` for every code point; an invalid
// byte is reported alone with valid == false.
void for_each_code_point(std::string_view text,
                         const std::function<void(char32_t, std::string_view, bool)>& visit);

// Replaces every invalid sequence with U+FFFD.
std::string decode_with_replacement(std::string_view bytes);

std::size_t count_code_points(std::string_view text);

// The first `count` code points of valid UTF-8 text.
std::string_view take_code_points(std::string_view text, std::size_t count);

void append_utf8(std::string& out, char32_t cp);

// Decodes the code point starting at byte `i`; returns its length, or 0 when
// the bytes there are not valid UTF-8.
std::size_t decode_code_point(std::string_view text, std::size_t i, char32_t& cp);

}  // namespace orvik::core
