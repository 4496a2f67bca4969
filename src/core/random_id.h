#pragma once
#include <cstddef>
#include <string>

namespace orvik::core {

// `length` lower-case hexadecimal digits from the system's random source.
std::string random_hex(std::size_t length);

}  // namespace orvik::core
