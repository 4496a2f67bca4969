#pragma once
// Trimming of the texts the setup reads: wizard fields and program output.
#include <string>
#include <string_view>

namespace orvik::setup {

// `text` without leading and trailing ASCII white space.
inline std::string trimmed(std::string_view text) {
  constexpr std::string_view white_space = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(white_space);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(white_space) - first + 1));
}

}  // namespace orvik::setup
