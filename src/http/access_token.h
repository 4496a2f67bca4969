#pragma once
// The launch token that keeps other local processes out of an application's
// API: every loopback port is open to every user of the machine, so each
// request under /api/ must prove it comes from the user's own window (a cookie
// the server set) or agent (a bearer header). The page learns the token from
// the address the application opens ("/?token=..."); the server trades that
// query member for the cookie and redirects to the same address without it,
// so the token stays out of the address bar and the history.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace orvik::http {

inline constexpr std::string_view ACCESS_TOKEN_QUERY = "token";
inline constexpr std::string_view ACCESS_TOKEN_DENIED = "Missing or wrong access token";
// 32 bytes, as hexadecimal digits.
inline constexpr std::size_t ACCESS_TOKEN_BYTES = 32;

// A fresh token: ACCESS_TOKEN_BYTES from the kernel's random source, in
// lower-case hexadecimal. Throws std::system_error when none can be read.
std::string make_access_token();

// Equal texts, in a time that does not depend on where they first differ.
bool tokens_equal(std::string_view expected, std::string_view given);

// The value of cookie `name` in the request's Cookie fields, if any.
std::optional<std::string> cookie_value(const Headers& headers, std::string_view name);
// The credentials of "Authorization: Bearer <token>" (scheme in any case).
std::optional<std::string> bearer_token(const Headers& headers);

// The target with every `token` query member dropped, the others kept as
// sent: "/a?x=1&token=s&y=2" gives "/a?x=1&y=2"; "/?token=s" gives "/".
std::string target_without_token(std::string_view target);

struct AccessPolicy {
  // Empty: no check at all (servers that are not an application's).
  std::string token;
  // The cookie that carries the token for the page.
  std::string cookie_name;
  // Requests that need no token: {method, exact decoded path}. OPTIONS
  // requests need none anywhere, so preflights are answered.
  std::vector<std::pair<Method, std::string>> exempt;
  // Narrower credentials than the token: each admits requests for its one
  // {method, exact decoded path} only, carried in its header, while
  // `accepts` approves the header's value. What a child of the application
  // may hold instead of the token.
  struct ScopedCredential {
    Method method;
    std::string path;
    std::string header;
    std::function<bool(std::string_view)> accepts;
  };
  std::vector<ScopedCredential> scoped;
};

class AccessGuard {
 public:
  AccessGuard() = default;
  explicit AccessGuard(AccessPolicy policy);

  bool enabled() const { return !policy_.token.empty(); }
  // Whether the request carries the token (cookie or bearer), a scoped
  // credential for exactly its method and path, or needs none.
  bool admits(const Request& request) const;

  // nullopt when the request may go on; otherwise its answer:
  // - a request under /api/, or one that `matches_route`, that is not
  //   admitted: 401 {"detail": ACCESS_TOKEN_DENIED};
  // - a page request (GET or HEAD of anything else) whose `token` query
  //   member is right: 303 to the same target without that member, setting
  //   the cookie.
  // Other page requests go on, a wrong token included: the front end's files
  // are no secret, and its calls then tell the user what to do.
  std::optional<Response> check(const Request& request, bool matches_route) const;

  // The Set-Cookie value that hands the token to the page.
  std::string cookie_header() const;

 private:
  AccessPolicy policy_;
};

}  // namespace orvik::http
