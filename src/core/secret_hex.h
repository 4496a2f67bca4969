#pragma once
// Secrets (launch tokens) from the kernel's random source, which, unlike the
// generator behind random ids, cannot be predicted from earlier output.
#include <cstddef>
#include <string>

namespace orvik::core {

// `bytes` random bytes as 2 * bytes lower-case hexadecimal digits. Throws
// std::system_error when the random source cannot be read.
std::string secret_hex(std::size_t bytes);

}  // namespace orvik::core
