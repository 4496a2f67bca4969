/*
 * Decides whether a request may go on by comparing its Host and Origin headers with the loopback
 * names and the server's port. Both comparisons split the text with the same parser and take a
 * missing port as 80. An empty result lets the request pass, while a response refuses it.
 */
#include "http/loopback_guard.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace orvik::http {

namespace {

constexpr std::array<std::string_view, 3> kLoopbackNames{"127.0.0.1", "localhost", "[::1]"};

struct Authority {
  std::string_view host;
  std::optional<std::uint16_t> port;
  // False for an unclosed bracket or a malformed port; callers test it before they rely on the
  // host.
  bool valid = true;
};

// "name:port", "[v6]:port", or either without the port.
Authority split_authority(std::string_view text) {
  Authority authority;
  std::size_t host_end;
  if (text.starts_with('[')) {
    host_end = text.find(']');
    if (host_end == std::string_view::npos) return {text, std::nullopt, false};
    // The closing bracket stays in the host, as in the loopback list: "[::1]:8080" splits into
    // "[::1]" and 8080.
    ++host_end;
  } else {
    // IPv6 without brackets ends up invalid: "::1" gives an empty host and ":1" as the port
    // digits.
    host_end = text.find(':');
    if (host_end == std::string_view::npos) host_end = text.size();
  }
  authority.host = text.substr(0, host_end);
  const std::string_view rest = text.substr(host_end);
  if (rest.empty()) return authority;
  if (rest.front() != ':' || rest.size() == 1) return {authority.host, std::nullopt, false};
  std::uint16_t port = 0;
  const auto digits = rest.substr(1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The number must fit 16 bits and use up the text: "70000" is out of range and "80a" stops
  // early.
  if (error != std::errc{} || end != digits.data() + digits.size()) return {authority.host, std::nullopt, false};
  authority.port = port;
  return authority;
}

bool is_loopback_name(std::string_view host) {
  for (const auto name : kLoopbackNames) {
    if (equals_ignoring_case(host, name)) return true;
  }
  return false;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_unsafe_method(Method method) {
  return method != Method::Get && method != Method::Head && method != Method::Options;
}

}  // namespace

bool is_loopback_host(std::string_view host, std::uint16_t port) {
  const Authority authority = split_authority(trim(host));
  if (!authority.valid || !is_loopback_name(authority.host)) return false;
  return authority.port.value_or(80) == port;
}

std::optional<Response> check_host(const Request& request, std::uint16_t port) {
  const auto host = request.header("Host");
  // Browsers always send Host, and only browsers can be rebound; a client
  // without one (HTTP/1.0 tools) is no such threat.
  if (!host || is_loopback_host(*host, port)) return std::nullopt;
  return Response::error(421, "Misdirected Request");
}

bool is_own_origin(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view scheme = "http://";
  origin = trim(origin);
  if (origin.size() < scheme.size() || !equals_ignoring_case(origin.substr(0, scheme.size()), scheme)) {
    return false;
  }
  const Authority authority = split_authority(origin.substr(scheme.size()));
  return authority.valid && is_loopback_name(authority.host) && authority.port.value_or(80) == port;
}

std::string origin_of_url(std::string_view url) {
  url = trim(url);
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, authority_end));
}

std::optional<Response> check_origin(const Request& request, std::uint16_t port, const CorsPolicy& cors,
                                     const std::vector<std::string>& trusted_origins) {
  if (!is_unsafe_method(request.method)) return std::nullopt;
  const auto header = request.header("Origin");
  // Browsers send Origin with every unsafe request; clients that send none
  // (curl, the permission relay) are no page.
  if (!header) return std::nullopt;
  const std::string_view origin = trim(*header);
  // Compares whole texts, so a trusted entry with a trailing slash or an explicit ":80" does not
  // match an origin without it.
  const bool trusted = std::any_of(trusted_origins.begin(), trusted_origins.end(),
                                   [&](const std::string& known) { return equals_ignoring_case(known, origin); });
  if (trusted || is_own_origin(origin, port) || cors.allows(origin)) return std::nullopt;
  return Response::error(403, "Cross-origin request refused");
}

}  // namespace orvik::http
