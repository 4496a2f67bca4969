#pragma once
// The checks that make a loopback server safe from web pages the user opens in
// a browser, which can all send requests to 127.0.0.1:
// - Host must name this machine's loopback with the server's own port, which
//   defeats DNS rebinding (a foreign name resolving to 127.0.0.1);
// - unsafe methods that carry an Origin are refused unless it is the server's
//   own (a loopback name with the server's port), on the cross-origin
//   allow-list or a trusted origin (the development front end), which defeats
//   form posts and "no-cors" fetches that need no preflight — also from pages
//   that other local servers serve on other ports.
// Both let through the page served by the server itself, a development proxy
// that rewrites Host to the target, and clients that send no Origin (curl, the
// permission relay).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/cors.h"
#include "http/request.h"
#include "http/response.h"

namespace orvik::http {

// Host values "127.0.0.1:<port>", "localhost:<port>", "[::1]:<port>" (any
// case; without a port only when the port is 80).
bool is_loopback_host(std::string_view host, std::uint16_t port);

// "http://127.0.0.1:<port>", "http://localhost:<port>", "http://[::1]:<port>"
// (any case): a page that this server itself served.
bool is_own_origin(std::string_view origin, std::uint16_t port);

// The origin of an address: "http://localhost:5173/app/" gives
// "http://localhost:5173".
std::string origin_of_url(std::string_view url);

// nullopt when the request may go on; otherwise the refusal:
// 421 {"detail": "Misdirected Request"} for a foreign Host.
std::optional<Response> check_host(const Request& request, std::uint16_t port);
// 403 {"detail": "Cross-origin request refused"} for an unsafe method from an
// origin that is neither this server's (on `port`), nor allowed by `cors`, nor
// one of `trusted_origins` (origins as origin_of_url gives them).
std::optional<Response> check_origin(const Request& request, std::uint16_t port, const CorsPolicy& cors,
                                     const std::vector<std::string>& trusted_origins = {});

}  // namespace orvik::http
