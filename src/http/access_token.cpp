/*
 * Decides whether a request may go on by comparing the credentials it carries with the policy's
 * token. check() sends API paths and matched routes through admits(); a page load passes unless
 * its query holds the right token, which is then exchanged for a cookie. Later requests bring that
 * cookie back, where cookie_value() finds it and tokens_equal() compares it. An empty policy token
 * switches the guard off.
 */
#include "http/access_token.h"

#include <cstdint>

#include "core/secret_hex.h"

namespace orvik::http {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_api_path(std::string_view decoded_path) {
  // The slash in the prefix matters: "/api/x" counts, "/apiary" does not.
  return decoded_path == "/api" || decoded_path.starts_with("/api/");
}

// A query member's name as sent ("token", or "%74oken" from a careful client).
bool names_token(std::string_view member) {
  // Without an '=' find gives npos and the whole member is the name, so a bare "token" matches
  // too.
  const std::string_view name = member.substr(0, member.find('='));
  return decode_segment(name) == ACCESS_TOKEN_QUERY;
}

}  // namespace

std::string make_access_token() { return core::secret_hex(ACCESS_TOKEN_BYTES); }

bool tokens_equal(std::string_view expected, std::string_view given) {
  // Every byte of the expected token is looked at whatever the given one is;
  // only the length may show, and every token has the same length.
  std::uint8_t difference = expected.size() == given.size() ? 0 : 1;
  for (std::size_t index = 0; index < expected.size(); ++index) {
    const char other = index < given.size() ? given[index] : '\0';
    // Differences are only ever OR-ed in, so neither a later equal byte nor the loop's end can
    // clear an earlier mismatch or the length mark.
    difference |= static_cast<std::uint8_t>(expected[index] ^ other);
  }
  // Without the second test an empty expected token would equal an empty given one.
  return difference == 0 && !expected.empty();
}

std::optional<std::string> cookie_value(const Headers& headers, std::string_view name) {
  for (const auto& [field, value] : headers.fields()) {
    if (!equals_ignoring_case(field, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto end = rest.find(';');
      const std::string_view pair = trim(rest.substr(0, end));
      // Advanced before the pair is examined, so the `continue` below moves on to the next pair
      // instead of repeating this one.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const auto equals = pair.find('=');
      if (equals == std::string_view::npos || trim(pair.substr(0, equals)) != name) continue;
      // Split at the first '=' only, so a value may itself contain '='. The first pair with the
      // right name wins: `a=1; b="x"` asked for b gives x, without its quotes.
      std::string_view cookie = trim(pair.substr(equals + 1));
      if (cookie.size() >= 2 && cookie.front() == '"' && cookie.back() == '"') {
        cookie = cookie.substr(1, cookie.size() - 2);
      }
      return std::string(cookie);
    }
  }
  return std::nullopt;
}

std::optional<std::string> bearer_token(const Headers& headers) {
  const auto value = headers.get("Authorization");
  if (!value) return std::nullopt;
  const std::string_view text = trim(*value);
  constexpr std::string_view SCHEME = "bearer";
  // A blank must follow the scheme, so "Bearerabc" is refused. The text is already trimmed, so a
  // lone "Bearer " fails the length test and a returned credential is not empty.
  if (text.size() <= SCHEME.size() || !equals_ignoring_case(text.substr(0, SCHEME.size()), SCHEME) ||
      (text[SCHEME.size()] != ' ' && text[SCHEME.size()] != '\t')) {
    return std::nullopt;
  }
  return std::string(trim(text.substr(SCHEME.size())));
}

std::string target_without_token(std::string_view target) {
  const auto question = target.find('?');
  std::string kept(target.substr(0, question));
  if (question == std::string_view::npos) return kept;
  std::string query;
  std::string_view rest = target.substr(question + 1);
  while (true) {
    const auto end = rest.find('&');
    const std::string_view member = rest.substr(0, end);
    // Empty members go as well: "/a?&x=1&&token=s" gives "/a?x=1".
    if (!member.empty() && !names_token(member)) {
      if (!query.empty()) query += '&';
      query += member;
    }
    // Must come before the prefix is removed: npos + 1 wraps to 0, which would leave `rest`
    // unchanged and the loop endless.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!query.empty()) kept += "?" + query;
  return kept;
}

AccessGuard::AccessGuard(AccessPolicy policy) : policy_(std::move(policy)) {}

bool AccessGuard::admits(const Request& request) const {
  if (!enabled() || request.method == Method::Options) return true;
  // HEAD is looked up as GET, so exempt and scoped entries must name Get to cover either method.
  const Method method = request.method == Method::Head ? Method::Get : request.method;
  for (const auto& [exempt_method, exempt_path] : policy_.exempt) {
    if (exempt_method == method && exempt_path == request.decoded_path) return true;
  }
  // Both are compared, so neither's presence shows in the time taken.
  const auto cookie = cookie_value(request.headers, policy_.cookie_name);
  const auto bearer = bearer_token(request.headers);
  const bool cookie_right = cookie && tokens_equal(policy_.token, *cookie);
  const bool bearer_right = bearer && tokens_equal(policy_.token, *bearer);
  if (cookie_right || bearer_right) return true;
  for (const auto& scoped : policy_.scoped) {
    // Calling an empty std::function throws, so an entry without `accepts` is skipped and admits
    // nothing.
    if (scoped.method != method || scoped.path != request.decoded_path || !scoped.accepts) continue;
    const auto value = request.headers.get(scoped.header);
    if (value && !value->empty() && scoped.accepts(*value)) return true;
  }
  return false;
}

std::optional<Response> AccessGuard::check(const Request& request, bool matches_route) const {
  if (!enabled()) return std::nullopt;
  if (matches_route || is_api_path(request.decoded_path)) {
    if (admits(request)) return std::nullopt;
    return Response::error(401, std::string(ACCESS_TOKEN_DENIED));
  }
  if (request.method != Method::Get && request.method != Method::Head) return std::nullopt;
  const auto given = request.query_param(ACCESS_TOKEN_QUERY);
  if (!given || !tokens_equal(policy_.token, *given)) return std::nullopt;
  // Built from the target as sent, not the decoded path, so the remaining members keep their
  // escapes.
  Response response = Response::redirect(target_without_token(request.target), 303);
  response.headers.set("Set-Cookie", cookie_header());
  // The answer names a secret: no cache keeps it.
  response.headers.set("Cache-Control", "no-store");
  return response;
}

std::string AccessGuard::cookie_header() const {
  // HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps browsers from attaching
  // it to requests that other sites start. Name and token are inserted unescaped, so neither may
  // contain a ';'.
  return policy_.cookie_name + "=" + policy_.token + "; HttpOnly; SameSite=Strict; Path=/";
}

}  // namespace orvik::http
