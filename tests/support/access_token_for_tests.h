#pragma once
// The launch tokens of the applications that tests run, by port, so that the
// test client can send each request with its server's token unless the test
// says otherwise (an "Authorization" or "Cookie" header of its own; an empty
// "Authorization" value sends none).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvik::testing {

// A token that tests give an application (and the fixed-token variables).
inline constexpr const char* TEST_ACCESS_TOKEN = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

namespace detail {
inline std::mutex& access_token_mutex() {
  static std::mutex mutex;
  return mutex;
}
inline std::map<std::uint16_t, std::string>& access_tokens() {
  static std::map<std::uint16_t, std::string> tokens;
  return tokens;
}
}  // namespace detail

inline void remember_access_token(std::uint16_t port, std::string token) {
  std::lock_guard lock(detail::access_token_mutex());
  detail::access_tokens()[port] = std::move(token);
}

inline void forget_access_token(std::uint16_t port) {
  std::lock_guard lock(detail::access_token_mutex());
  detail::access_tokens().erase(port);
}

inline std::optional<std::string> access_token_for(std::uint16_t port) {
  std::lock_guard lock(detail::access_token_mutex());
  const auto found = detail::access_tokens().find(port);
  if (found == detail::access_tokens().end()) return std::nullopt;
  return found->second;
}

// The same application serving while the registration lasts.
class RememberedAccessToken {
 public:
  RememberedAccessToken(std::uint16_t port, std::string token) : port_(port) {
    remember_access_token(port, std::move(token));
  }
  ~RememberedAccessToken() { forget_access_token(port_); }
  RememberedAccessToken(const RememberedAccessToken&) = delete;
  RememberedAccessToken& operator=(const RememberedAccessToken&) = delete;

 private:
  std::uint16_t port_;
};

}  // namespace orvik::testing
