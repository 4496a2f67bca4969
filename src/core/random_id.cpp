/*
 * Draws hexadecimal digits from one engine that the whole process shares.
 */
#include "core/random_id.h"

#include <mutex>
#include <random>

namespace orvik::core {

std::string random_hex(std::size_t length) {
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(length, '0');
  // Each draw changes the engine's state, so threads take turns.
  std::lock_guard lock(mutex);
  for (auto& c : out) c = kDigits[engine() & 0xf];
  return out;
}

}  // namespace orvik::core
