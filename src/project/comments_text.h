#pragma once
// Line handling of the comment file: splitting and joining lines, the line
// ends and byte-order mark that editors leave, and the thread separator.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::project::comments_detail {

using Lines = std::span<const std::string_view>;

std::vector<std::string_view> split_at(std::string_view text, char separator);

// Lines of a body as it came from a caller, whatever its line ends.
std::vector<std::string_view> split_line_breaks(std::string_view text);

std::string join_lines(Lines lines);

bool all_blank(Lines lines);

// Drops empty lines at both ends, as stripping line feeds from the text would.
Lines strip_empty_lines(Lines lines);

// Line feeds only, and no byte-order mark.
std::string normalize_text(std::string text);

// `text` without the byte-order marks that open it (pasted blocks can bring
// more than one).
std::string_view skip_byte_order_marks(std::string_view text);

// "---" in column 0 with nothing but white space after it.
bool is_separator_line(std::string_view line);

// How many times `ch` opens `line`.
std::size_t leading(std::string_view line, char ch);

std::string prefixed(char first, std::string_view line);

}  // namespace orvik::project::comments_detail
