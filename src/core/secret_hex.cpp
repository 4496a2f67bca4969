/*
 * Fills a buffer from getrandom and spells each byte as two hexadecimal digits, high half first,
 * so 0x3f becomes "3f".
 */
#include "core/secret_hex.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace orvik::core {

std::string secret_hex(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  std::size_t filled = 0;
  while (filled < random.size()) {
    // A call may deliver fewer bytes than asked for, so each round requests just what is still
    // unfilled.
    const auto got = ::getrandom(random.data() + filled, random.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read the system's random source");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes);
  for (const unsigned char byte : random) {
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 0xf];
  }
  return text;
}

}  // namespace orvik::core
